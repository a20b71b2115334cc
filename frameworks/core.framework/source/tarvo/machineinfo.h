// The keys of the machine-information dictionary that
// Application::GetMachineInfo answers, with the type of each value.
#pragma once

#include "tarvo/id.h"

namespace tarvo
{

// Int32.
extern InternedId& machineInfoNumberOfProcessorsKey;
// String.
extern InternedId& machineInfoOsVersionKey;
// Float64; absent when the frequency is unknown.
extern InternedId& machineInfoProcessorFreqMhzKey;
// BytesValue.
extern InternedId& machineInfoPhysicalMemoryKey;
// String; absent when the name is not known.
extern InternedId& machineInfoComputerNameKey;
extern InternedId& machineInfoUserNameKey;
// Int64.
extern InternedId& machineInfoUserIdKey;
extern InternedId& machineInfoEffectiveUserIdKey;
extern InternedId& machineInfoGroupIdKey;
extern InternedId& machineInfoEffectiveGroupIdKey;
// Int32.
extern InternedId& machineInfoNumberOfPhysicalCoresKey;
// String.
extern InternedId& machineInfoProcessorNameKey;
extern InternedId& machineInfoProcessorTypeKey;
extern InternedId& machineInfoProcessorFeaturesKey;
// Bool: the processor flags after their switches.
extern InternedId& machineInfoSupportAvxKey;
extern InternedId& machineInfoSupportSse2Key;
extern InternedId& machineInfoSupportSse3Key;
extern InternedId& machineInfoSupportSse41Key;
extern InternedId& machineInfoSupportSse42Key;
extern InternedId& machineInfoSupportFmaKey;
extern InternedId& machineInfoSupportAesKey;
extern InternedId& machineInfoSupportPclmulqdqKey;
extern InternedId& machineInfoSupportAvx2Key;

} // namespace tarvo
