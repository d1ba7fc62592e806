/* The run-time pins of the mirror, defined in pin.c: what cannot be asserted
 * at compile time is compared with the running interpreter before the gate
 * opens (gate.cpp) and before the mirror makes an instance's values
 * (construct.cpp).
 */
#ifndef KORVANE_FRAME_HOST_PIN_H
#define KORVANE_FRAME_HOST_PIN_H

#include "frame/host/features.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the mirror's helpers compute what the running interpreter's own
 * inline functions compute, and the tuple hash cache behaves as the result
 * tuples expect (1), or not (0). 0 as well for a build without a row. */
int pin_agrees_with_host(void);

/* For HOST_VALUES_STEP: whether the instance `obj`, which object.__new__ has
 * just made while its class's shared keys had `usable_before` units of room
 * and `nentries_before` entries, has what mirror_init_values would have
 * given it (1), or not (0). */
int pin_values_step_agrees(PyObject* obj, Py_ssize_t usable_before, Py_ssize_t nentries_before);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_FRAME_HOST_PIN_H */
