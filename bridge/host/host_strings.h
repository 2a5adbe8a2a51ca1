/* The host's string table: the name formats it loads by id at run time. Read by the resource
   compiler for the Windows host (host.rc) and by the POSIX layer's stand-in for the table, so it
   holds preprocessor definitions only. */
#ifndef TALVEX_HOST_STRINGS_H
#define TALVEX_HOST_STRINGS_H

#define HOST_STRING_PUBID_BLOCK 101  /* public-id block, with the client process id text */
#define HOST_STRING_BLOCK 103        /* DLL-path block and call blocks, with a thread id */
#define HOST_STRING_READY_EVENT 104  /* ready event, with the client process id text */

#define HOST_TEXT_PUBID_BLOCK "Global__tdxdll_srv_pubid_%s"
#define HOST_TEXT_BLOCK "__vantrel_%d"
#define HOST_TEXT_READY_EVENT "__vantrel_pid_%s"

#endif
