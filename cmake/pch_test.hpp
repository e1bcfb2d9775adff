// The precompiled header of the test executables: the shared one and
// GoogleTest. GoogleMock stays out: no test uses it, and every test unit would
// load it (a test that needs it includes <gmock/gmock.h> itself).
#pragma once

#include "pch.hpp"

#include <gtest/gtest.h>
