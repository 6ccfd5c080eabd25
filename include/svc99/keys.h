/* svc99: the text-unit keys of every verb, by mnemonic, for callers that build requests in C
   or C++. One define per row of the module's key tables (a test holds the two together); a
   key the module knows but does not support (VRN0109) is listed too, since a request that
   names it gets that message. The value is the key as a number: store it big-endian at
   offset 0 of the text unit. */
#ifndef SVC99_KEYS_H
#define SVC99_KEYS_H

/* Allocation by data set name (S99VERB 01) */
#define DALDDNAM 0x0001
#define DALDSNAM 0x0002
#define DALMEMBR 0x0003
#define DALSTATS 0x0004
#define DALNDISP 0x0005
#define DALCDISP 0x0006
#define DALTRK 0x0007
#define DALCYL 0x0008
#define DALBLKLN 0x0009
#define DALPRIME 0x000A
#define DALSECND 0x000B
#define DALDIR 0x000C
#define DALRLSE 0x000D
#define DALSPFRM 0x000E
#define DALROUND 0x000F
#define DALVLSER 0x0010
#define DALPRIVT 0x0011
#define DALVLSEQ 0x0012
#define DALVLCNT 0x0013
#define DALVLRDS 0x0014
#define DALUNIT 0x0015
#define DALUNCNT 0x0016
#define DALPARAL 0x0017
#define DALSYSOU 0x0018
#define DALSPGNM 0x0019
#define DALSFMNO 0x001A
#define DALOUTLM 0x001B
#define DALCLOSE 0x001C
#define DALCOPYS 0x001D
#define DALLABEL 0x001E
#define DALDSSEQ 0x001F
#define DALPASPR 0x0020
#define DALINOUT 0x0021
#define DALEXPDT 0x0022
#define DALRETPD 0x0023
#define DALDUMMY 0x0024
#define DALFCBIM 0x0025
#define DALFCBAV 0x0026
#define DALQNAME 0x0027
#define DALTERM 0x0028
#define DALUCS 0x0029
#define DALUFOLD 0x002A
#define DALUVRFY 0x002B
#define DALDCBDS 0x002C
#define DALDCBDD 0x002D
#define DALBFALN 0x002E
#define DALBFTEK 0x002F
#define DALBLKSZ 0x0030
#define DALBUFIN 0x0031
#define DALBUFL 0x0032
#define DALBUFMX 0x0033
#define DALBUFNO 0x0034
#define DALBUFOF 0x0035
#define DALBUFOU 0x0036
#define DALBUFRQ 0x0037
#define DALBUFSZ 0x0038
#define DALCODE 0x0039
#define DALCPRI 0x003A
#define DALDEN 0x003B
#define DALDSORG 0x003C
#define DALEROPT 0x003D
#define DALGNCP 0x003E
#define DALINTVL 0x003F
#define DALKYLEN 0x0040
#define DALLIMCT 0x0041
#define DALLRECL 0x0042
#define DALMODE 0x0043
#define DALNCP 0x0044
#define DALOPTCD 0x0045
#define DALPCIR 0x0046
#define DALPCIS 0x0047
#define DALPRTSP 0x0048
#define DALRECFM 0x0049
#define DALRSRVF 0x004A
#define DALRSRVS 0x004B
#define DALSOWA 0x004C
#define DALSTACK 0x004D
#define DALTHRSH 0x004E
#define DALTRTCH 0x004F
#define DALPASSW 0x0050
#define DALIPLTX 0x0051
#define DALPERMA 0x0052
#define DALCNVRT 0x0053
#define DALDIAGN 0x0054
#define DALRTDDN 0x0055
#define DALRTDSN 0x0056
#define DALRTORG 0x0057
#define DALSUSER 0x0058
#define DALSHOLD 0x0059
#define DALFUNC 0x005A
#define DALFRID 0x005B
#define DALSSREQ 0x005C
#define DALRTVOL 0x005D
#define DALSSNM 0x005F
#define DALSSPRM 0x0060
#define DALPROT 0x0061
#define DALSSATT 0x0062
#define DALUSRID 0x0063
#define DALBURST 0x0064
#define DALCHARS 0x0065
#define DALCOPYG 0x0066
#define DALFFORM 0x0067
#define DALFCNT 0x0068
#define DALMMOD 0x0069
#define DALMTRC 0x006A
#define DALLRECK 0x006B
#define DALDEFER 0x006C
#define DALEXPDL 0x006D
#define DALINCHG 0x006F
#define DALACODE 0x8001
#define DALOUTPT 0x8002
#define DALCNTL 0x8003
#define DALSTCL 0x8004
#define DALMGCL 0x8005
#define DALDACL 0x8006
#define DALRECO 0x800B
#define DALKEYO 0x800C
#define DALREFD 0x800D
#define DALSECM 0x800E
#define DALLIKE 0x800F
#define DALAVGR 0x8010
#define DALDSNT 0x8012
#define DALSPIN 0x8013
#define DALSEGM 0x8014
#define DALPATH 0x8017
#define DALPOPT 0x8018
#define DALPMDE 0x8019
#define DALPNDS 0x801A
#define DALPCDS 0x801B

/* Unallocation (02) */
#define DUNDDNAM 0x0001
#define DUNDSNAM 0x0002
#define DUNMEMBR 0x0003
#define DUNOVDSP 0x0005
#define DUNUNALC 0x0007
#define DUNREMOV 0x0008
#define DUNOVSNH 0x000A
#define DUNOVCLS 0x0018
#define DUNOVSUS 0x0058
#define DUNOVSHQ 0x0059
#define DUNOVUID 0x0063
#define DUNSPIN 0x8013
#define DUNPATH 0x8017
#define DUNOVPDS 0x801A

/* Concatenation (03) */
#define DCCDDNAM 0x0001
#define DCCPERMC 0x0004

/* Deconcatenation (04) */
#define DDCDDNAM 0x0001

/* Removal of the in-use attribute (05) */
#define DRITCBAD 0x0001
#define DRICURNT 0x0002

/* Allocation by DD name (06) */
#define DDNDDNAM 0x0001
#define DDNRTDUM 0x0002

/* Information retrieval (07) */
#define DINDDNAM 0x0001
#define DINDSNAM 0x0002
#define DINRTDDN 0x0004
#define DINRTDSN 0x0005
#define DINRTMEM 0x0006
#define DINRTSTA 0x0007
#define DINRTNDP 0x0008
#define DINRTCDP 0x0009
#define DINRTORG 0x000A
#define DINRTLIM 0x000B
#define DINRTATT 0x000C
#define DINRTLST 0x000D
#define DINRTTYP 0x000E
#define DINRELNO 0x000F
#define DINPATH 0x8017
#define DINRCNTL 0xC003
#define DINRSTCL 0xC004
#define DINRMGCL 0xC005
#define DINRDACL 0xC006
#define DINRRECO 0xC00B
#define DINRKEYO 0xC00C
#define DINRREFD 0xC00D
#define DINRSECM 0xC00E
#define DINRLIKE 0xC00F
#define DINRAVGR 0xC010
#define DINRDSNT 0xC012
#define DINRSPIN 0xC013
#define DINRSEGM 0xC014
#define DINRPATH 0xC017
#define DINRPOPT 0xC018
#define DINRPMDE 0xC019
#define DINRPNDS 0xC01A
#define DINRPCDS 0xC01B

#endif
