/* Linked into a build made with -finstrument-functions: every entry into and
 * exit from an instrumented function is one record in $TOLVO_ROAD_TRACE
 * (nothing is written when it is unset); the C library flushes it at exit,
 * after the last destructor has run. The addresses are offsets into the
 * executable, so that addr2line can name the function and the call site.
 * Plain C, since every program of the build links it, CMake's own compiler
 * checks included. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#define NO_TRACE __attribute__((no_instrument_function))

struct record {
    uint32_t thread;
    uint32_t enter;
    uint64_t function;
    uint64_t site;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static FILE* out;
static int off;
static uintptr_t base;
static __thread uint32_t thread;

static NO_TRACE void note(void* function, void* site, uint32_t enter)
{
    if (off)
        return;
    if (!thread)
        thread = (uint32_t)syscall(SYS_gettid);
    pthread_mutex_lock(&lock);
    if (!out && !off) {
        const char* path = getenv("TOLVO_ROAD_TRACE");
        Dl_info info;
        if (!path || !*path || !dladdr(function, &info) || !(out = fopen(path, "wb")))
            off = 1;
        else
            base = (uintptr_t)info.dli_fbase;
    }
    if (out) {
        struct record r = {thread, enter, (uintptr_t)function - base, (uintptr_t)site - base};
        fwrite(&r, sizeof r, 1, out);
    }
    pthread_mutex_unlock(&lock);
}

NO_TRACE void __cyg_profile_func_enter(void* function, void* site) { note(function, site, 1); }
NO_TRACE void __cyg_profile_func_exit(void* function, void* site) { note(function, site, 0); }
