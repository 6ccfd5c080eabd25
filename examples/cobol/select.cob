      *> Selects the customer records of one region: allocates its
      *> input by name (SHR) and a new catalogued output through
      *> SVC99TXT, reads and writes both through their DD names, and
      *> frees both. RETURN-CODE after each CALL is the entry's result.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SELECT.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
      *> GnuCOBOL finds the file of ASSIGN TO "INFILE" in DD_INFILE,
      *> which the allocation sets.
           SELECT CUSTOMERS ASSIGN TO "INFILE"
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS IN-STATUS.
           SELECT SELECTED ASSIGN TO "OUTFILE"
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS OUT-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD  CUSTOMERS.
       01  CUSTOMER-RECORD.
           05  CUSTOMER-NAME        PIC X(30).
           05  CUSTOMER-REGION      PIC X(2).
           05  FILLER               PIC X(48).
       FD  SELECTED.
       01  SELECTED-RECORD          PIC X(80).
       WORKING-STORAGE SECTION.
       01  IN-STATUS                PIC XX.
       01  OUT-STATUS               PIC XX.
       01  END-OF-INPUT             PIC X VALUE "N".
       01  SELECTED-COUNT           PIC 9(6) VALUE 0.
      *> A request: a big-endian halfword length, then the text.
       01  ALLOC-INPUT.
           05  ALLOC-INPUT-LENGTH   PIC S9(4) COMP.
           05  ALLOC-INPUT-TEXT     PIC X(60) VALUE
               "alloc fi(infile) da('cobol.custs') shr".
      *> A long request in pieces: the blanks between them separate
      *> keywords as any blank does.
       01  ALLOC-OUTPUT.
           05  ALLOC-OUTPUT-LENGTH  PIC S9(4) COMP.
           05  ALLOC-OUTPUT-TEXT.
               10  FILLER           PIC X(40) VALUE
                   "alloc fi(outfile) da('cobol.selected')".
               10  FILLER           PIC X(40) VALUE
                   "new catalog tracks space(1,1) dsorg(ps)".
               10  FILLER           PIC X(40) VALUE
                   "recfm(f,b) lrecl(80) rtddn rtdsn".
       01  FREE-INPUT.
           05  FREE-INPUT-LENGTH    PIC S9(4) COMP.
           05  FREE-INPUT-TEXT      PIC X(20) VALUE "free fi(infile)".
       01  FREE-OUTPUT.
           05  FREE-OUTPUT-LENGTH   PIC S9(4) COMP.
           05  FREE-OUTPUT-TEXT     PIC X(20) VALUE "free fi(outfile)".
      *> Return areas: a big-endian halfword room, then the room.
       01  RETURNED-DDNAME.
           05  RETURNED-DDNAME-ROOM PIC S9(4) COMP VALUE 8.
           05  RETURNED-DDNAME-TEXT PIC X(8).
       01  RETURNED-DSNAME.
           05  RETURNED-DSNAME-ROOM PIC S9(4) COMP VALUE 44.
           05  RETURNED-DSNAME-TEXT PIC X(44).
       01  RESULT                   PIC S9(9) SIGN LEADING SEPARATE.
       PROCEDURE DIVISION.
       MAIN-LINE.
           MOVE LENGTH OF ALLOC-INPUT-TEXT TO ALLOC-INPUT-LENGTH
           CALL "SVC99TXT" USING ALLOC-INPUT
           IF RETURN-CODE NOT = 0
               MOVE RETURN-CODE TO RESULT
               DISPLAY "SELECT: INPUT NOT ALLOCATED, RESULT " RESULT
               STOP RUN
           END-IF
           MOVE LENGTH OF ALLOC-OUTPUT-TEXT TO ALLOC-OUTPUT-LENGTH
           CALL "SVC99TXT" USING ALLOC-OUTPUT RETURNED-DDNAME
                                 RETURNED-DSNAME
           IF RETURN-CODE NOT = 0
               MOVE RETURN-CODE TO RESULT
               DISPLAY "SELECT: OUTPUT NOT ALLOCATED, RESULT " RESULT
               STOP RUN
           END-IF
           DISPLAY "SELECT: OUTPUT " RETURNED-DSNAME-TEXT
               (1:RETURNED-DSNAME-ROOM) " ON DD "
               RETURNED-DDNAME-TEXT (1:RETURNED-DDNAME-ROOM)

           OPEN INPUT CUSTOMERS
           OPEN OUTPUT SELECTED
           IF IN-STATUS NOT = "00" OR OUT-STATUS NOT = "00"
               DISPLAY "SELECT: OPEN FAILED " IN-STATUS " " OUT-STATUS
               MOVE 12 TO RETURN-CODE
               STOP RUN
           END-IF
           PERFORM UNTIL END-OF-INPUT = "Y"
               READ CUSTOMERS
                   AT END MOVE "Y" TO END-OF-INPUT
                   NOT AT END
                       IF CUSTOMER-REGION = "NY"
                           WRITE SELECTED-RECORD FROM CUSTOMER-RECORD
                           ADD 1 TO SELECTED-COUNT
                       END-IF
               END-READ
           END-PERFORM
           CLOSE CUSTOMERS SELECTED
           DISPLAY "SELECT: " SELECTED-COUNT " RECORDS SELECTED"

           MOVE LENGTH OF FREE-INPUT-TEXT TO FREE-INPUT-LENGTH
           CALL "SVC99TXT" USING FREE-INPUT
           MOVE LENGTH OF FREE-OUTPUT-TEXT TO FREE-OUTPUT-LENGTH
           CALL "SVC99TXT" USING FREE-OUTPUT
           IF RETURN-CODE NOT = 0
               MOVE RETURN-CODE TO RESULT
               DISPLAY "SELECT: OUTPUT NOT FREED, RESULT " RESULT
           END-IF
           STOP RUN.
