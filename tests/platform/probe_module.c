/* A tiny module for the dynamic-library tests: one exported function. */
#ifdef _WIN32
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

PROBE_EXPORT int olvara_probe_times_six(int value) { return value * 6; }
