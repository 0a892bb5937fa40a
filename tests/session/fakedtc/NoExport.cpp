// A library that loads but lacks the coordinator's export.
extern "C" __attribute__((visibility("default"))) int FakeDtcNothingHere() { return 0; }
