#pragma once

// What a test program of the application's registry sets up once for the whole process, before
// any test runs (registry_process_main.cpp holds its main): the registry's bridges live as long
// as the process, so they all see one home, one bundle and this one clock.

#include "platform/clock.h"

namespace ovra::testing {

// The registry's bridges outlive every test, so their last write times must never lie ahead of
// a later test's clock: tests only ever advance it.
extern platform::ManualClock processClock;

}  // namespace ovra::testing
