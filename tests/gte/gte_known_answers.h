// The model's known answers, for the test units that replay them.
#ifndef PSX_TESTS_GTE_KNOWN_ANSWERS_H
#define PSX_TESTS_GTE_KNOWN_ANSWERS_H

#include "gte_test_support.h"

namespace {
#include "model/gte_known_answers.inc"
} // namespace

#endif
