// The initialisation of a target that needs none. Its own library member, so the linker takes it
// only when the target defines no LLVMFuzzerInitialize of its own, as libFuzzer does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}
