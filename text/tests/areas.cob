      *> SVC99TXT under GnuCOBOL: the number of areas comes from the
      *> run time, so one area for three return keywords is all that
      *> is read and written, and a second area for one keyword is
      *> told that nothing was written into it; RETURN-CODE for a text
      *> in error.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. AREAS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01  ALLOC-REQUEST.
           05  ALLOC-LENGTH         PIC S9(4) COMP VALUE 40.
           05  ALLOC-TEXT           PIC X(40) VALUE
               "alloc fi(cnt) dummy rtddn rtdsn rtorg".
       01  TYPO-REQUEST.
           05  TYPO-LENGTH          PIC S9(4) COMP VALUE 40.
           05  TYPO-TEXT            PIC X(40) VALUE
               "alloc fi(cnt2) dumy rtddn".
       01  RETURNED-DDNAME.
           05  RETURNED-DDNAME-ROOM PIC S9(4) COMP VALUE 8.
           05  RETURNED-DDNAME-TEXT PIC X(8) VALUE ALL "*".
       01  GUARD                    PIC X(8) VALUE ALL "*".
       01  ONE-REQUEST.
           05  ONE-LENGTH           PIC S9(4) COMP VALUE 40.
           05  ONE-TEXT             PIC X(40) VALUE
               "alloc fi(cnt3) dummy rtddn".
       01  SECOND-AREA.
           05  SECOND-AREA-ROOM     PIC S9(4) COMP VALUE 8.
           05  SECOND-AREA-TEXT     PIC X(8) VALUE ALL "*".
       01  RESULT                   PIC S9(9) SIGN LEADING SEPARATE.
       PROCEDURE DIVISION.
           CALL "SVC99TXT" USING ALLOC-REQUEST RETURNED-DDNAME
           MOVE RETURN-CODE TO RESULT
           DISPLAY "ALLOC " RESULT " " RETURNED-DDNAME-ROOM " ["
               RETURNED-DDNAME-TEXT "] [" GUARD "]"
           CALL "SVC99TXT" USING ONE-REQUEST RETURNED-DDNAME
                                 SECOND-AREA
           MOVE RETURN-CODE TO RESULT
           DISPLAY "ONE " RESULT " " RETURNED-DDNAME-ROOM " "
               SECOND-AREA-ROOM " [" SECOND-AREA-TEXT "]"
           CALL "SVC99TXT" USING TYPO-REQUEST RETURNED-DDNAME
           MOVE RETURN-CODE TO RESULT
           DISPLAY "TYPO " RESULT
           MOVE 0 TO RETURN-CODE
           STOP RUN.
