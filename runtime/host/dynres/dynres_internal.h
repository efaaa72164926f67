// What the dynamic-resolution units share inside the folder: the host-call table in force, the
// clock in seconds and the wanted rule.
#ifndef PSX_HOST_DYNRES_INTERNAL_H
#define PSX_HOST_DYNRES_INTERNAL_H

#include "dynres.h"

const DynresHostOps &dynres_ops();
double dynres_now_s();  // the counter in seconds; 0 with a zero frequency
bool dynres_wanted();   // PSX_DYNRES when set, else the configured choice
int dynres_ref_lines(); // the reference lines, 240 when not positive

#endif
