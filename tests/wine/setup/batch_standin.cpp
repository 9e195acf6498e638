// Stand-in for OlvaraLogBatch.exe and OlvaraLogBatchSilent.exe in the
// installer's payload where the batch itself cannot be built (the MinGW cross
// tree): says what it is and which arguments it got.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("OLVARA Log Batch (Platzhalter fuer Installationstests)\n");
  for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
  return 0;
}
