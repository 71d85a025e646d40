// A library under the registration library's name that lacks both of its functions.

extern "C" __attribute__((visibility("default"))) int QuorIntrfuVersion() {
    return 1;
}
