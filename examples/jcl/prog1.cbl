      * The run step of examples/jcl/course.jcl: reads the accounts
      * (80-byte records: an id, a name and a balance in cents) and
      * prints a report of them with a total to PRTLINE; says how many
      * it read on SYSOUT.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. PROG1.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT ACCOUNTS ASSIGN TO INFILE
               ORGANIZATION IS SEQUENTIAL.
           SELECT REPORT-FILE ASSIGN TO PRTLINE
               ORGANIZATION IS LINE SEQUENTIAL.
       DATA DIVISION.
       FILE SECTION.
       FD  ACCOUNTS.
       01  ACCOUNT-RECORD.
           05  ACCT-ID              PIC X(5).
           05  FILLER               PIC X.
           05  ACCT-NAME            PIC X(20).
           05  ACCT-BALANCE         PIC 9(5)V99.
           05  FILLER               PIC X(47).
       FD  REPORT-FILE.
       01  REPORT-RECORD            PIC X(80).
       WORKING-STORAGE SECTION.
       01  END-OF-ACCOUNTS          PIC X VALUE 'N'.
       01  ACCOUNT-COUNT            PIC 9(4) VALUE 0.
       01  TOTAL-BALANCE            PIC 9(7)V99 VALUE 0.
       01  HEADING-LINE.
           05  FILLER               PIC X(37)
               VALUE 'ACCOUNT NAME                  BALANCE'.
       01  DETAIL-LINE.
           05  LINE-ID              PIC X(5).
           05  FILLER               PIC X(3) VALUE SPACES.
           05  LINE-NAME            PIC X(20).
           05  LINE-BALANCE         PIC ZZ,ZZ9.99.
       01  TOTAL-LINE.
           05  FILLER               PIC X(6) VALUE 'TOTAL '.
           05  TOTAL-COUNT          PIC ZZZ9.
           05  FILLER               PIC X(15)
               VALUE ' ACCOUNTS'.
           05  TOTAL-AMOUNT         PIC Z,ZZZ,ZZ9.99.
       PROCEDURE DIVISION.
           OPEN INPUT ACCOUNTS OUTPUT REPORT-FILE
           WRITE REPORT-RECORD FROM HEADING-LINE
           PERFORM UNTIL END-OF-ACCOUNTS = 'Y'
               READ ACCOUNTS
                   AT END MOVE 'Y' TO END-OF-ACCOUNTS
                   NOT AT END PERFORM PRINT-ACCOUNT
               END-READ
           END-PERFORM
           MOVE ACCOUNT-COUNT TO TOTAL-COUNT
           MOVE TOTAL-BALANCE TO TOTAL-AMOUNT
           WRITE REPORT-RECORD FROM TOTAL-LINE
           CLOSE ACCOUNTS REPORT-FILE
           DISPLAY 'PROG1: ' ACCOUNT-COUNT ' ACCOUNTS READ'
           GOBACK.
       PRINT-ACCOUNT.
           ADD 1 TO ACCOUNT-COUNT
           ADD ACCT-BALANCE TO TOTAL-BALANCE
           MOVE ACCT-ID TO LINE-ID
           MOVE ACCT-NAME TO LINE-NAME
           MOVE ACCT-BALANCE TO LINE-BALANCE
           WRITE REPORT-RECORD FROM DETAIL-LINE.
