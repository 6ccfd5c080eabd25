//MYJOB    JOB 1,NOTIFY=&SYSUID
//* A course's compile-link-go job: PROG1's source (a member of
//* &SYSUID..CBL) compiled and linked by the compile-and-link procedure
//* into &SYSUID..LOAD, then run, only when both steps ended with 0,
//* over the accounts in &SYSUID..DATA: the report to PRTLINE.
//COBRUN  EXEC IGYWCL
//COBOL.SYSIN  DD DSN=&SYSUID..CBL(PROG1),DISP=SHR
//LKED.SYSLMOD DD DSN=&SYSUID..LOAD(PROG1),DISP=SHR
// IF RC = 0 THEN
//RUN     EXEC PGM=PROG1
//STEPLIB   DD DSN=&SYSUID..LOAD,DISP=SHR
//INFILE    DD DSN=&SYSUID..DATA,DISP=SHR
//PRTLINE   DD SYSOUT=*,OUTLIM=15000
//SYSOUT    DD SYSOUT=*
//CEEDUMP   DD DUMMY
// ENDIF
