#pragma once

// The former name of FamilySettings, for code written against it.

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"

template <class Values>
using FamilyTiming = FamilySettings<Values>;
