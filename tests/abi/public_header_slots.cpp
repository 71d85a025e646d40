// The C tables' slot checks, compiled as C++ with CINTERFACE.
#include "public_header_slots.c"
