// The set-up test's stand-in for curl_share_setopt, in C as libcurl's own
// is: its option, an enum, is the last named parameter before the variable
// arguments, which in C++ is undefined (the enum is promoted). Sharing a
// cache fails while failures are due, with CURLSHE_NOMEM as when libcurl
// cannot allocate the cache, or with the code the test sets; every other
// call, and every call after them, goes to the real one with the one
// argument its option takes.
#define _GNU_SOURCE
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>

int qel_sharing_failures_due = 0;  // the next calls sharing a cache that fail
int qel_sharing_failures = 0;
int qel_sharing_failure = CURLSHE_NOMEM;  // what they answer

typedef CURLSHcode (*SetOption)(CURLSH*, CURLSHoption, ...);

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  static SetOption real = NULL;
  if (real == NULL) real = (SetOption)dlsym(RTLD_NEXT, "curl_share_setopt");
  va_list arguments;
  va_start(arguments, option);
  CURLSHcode code;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    const int data = va_arg(arguments, int);
    if (option == CURLSHOPT_SHARE && qel_sharing_failures_due > 0) {
      --qel_sharing_failures_due;
      ++qel_sharing_failures;
      code = (CURLSHcode)qel_sharing_failure;
    } else {
      code = real(share, option, data);
    }
  } else if (option == CURLSHOPT_LOCKFUNC) {
    code = real(share, option, va_arg(arguments, curl_lock_function));
  } else if (option == CURLSHOPT_UNLOCKFUNC) {
    code = real(share, option, va_arg(arguments, curl_unlock_function));
  } else {
    code = real(share, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return code;
}
