// Faults for a program under test, preloaded with LD_PRELOAD and chosen by
// environment variables:
//   CELLQUILT_FAIL_THREADS_AFTER=N  every pthread_create after the first N
//                                   fails with EAGAIN
//   CELLQUILT_CORES=N               the affinity mask holds cpus 0 to N-1
// It leaves allocation alone, so it preloads beside AddressSanitizer too.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>

namespace {

long number_from_environment(const char* name) {
  const char* text = getenv(name);
  return text && *text ? atol(text) : -1;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static auto next = real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  static const long allowed = number_from_environment("CELLQUILT_FAIL_THREADS_AFTER");
  static std::atomic<long> created{0};
  if (allowed >= 0 && created.fetch_add(1) >= allowed) return EAGAIN;
  return next(thread, attr, start, arg);
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  static auto next = real<int (*)(pid_t, size_t, cpu_set_t*)>("sched_getaffinity");
  const long cores = number_from_environment("CELLQUILT_CORES");
  if (cores <= 0) return next(pid, size, set);
  CPU_ZERO_S(size, set);
  for (long k = 0; k < cores; ++k) CPU_SET_S(static_cast<size_t>(k), size, set);
  return 0;
}

}  // extern "C"
