// Kernel registration unit 1: declaration references of its headers and the data-dictionary base type.
#include "implementation/kernelmodule.h"
#include "implementation/objectmodel/kernelregistration.h"

TARVO_REGISTRATION_UNIT()

namespace
{

using namespace tarvo;

// Resolved on first use: none of them is queued on the unit.
EntityReference references[4];
const bool referenced = [] {
	const char* ids[] = {"tarvo.DataDictionaryIteratorInterface#1", "tarvo.DataDictionaryInterface#1", "tarvo.ArrayFactory#1", "tarvo.UnicodeUtils#1"};
	const char* headers[] = {"tarvo/datadictionary", "tarvo/datadictionary", "tarvo/arrayfactory", "tarvo/unicodeutils"};
	for (int i = 0; i < 4; ++i)
		ReferenceInterface(&references[i], ids[i], &PRIVATE_TARVO_UNIT, headers[i], nullptr, true);
	return true;
}();

PublishedEntity dataDictionaryDefaultBase(&PRIVATE_TARVO_UNIT, "tarvo.DataTypes", "tarvo.DataDictionaryDefaultBase");

const Id frameworkIds[KERNEL_DEPENDENCY_COUNT] = TARVO_KERNEL_DEPENDENCY_IDS;
const bool dependenciesStored = (StoreKernelDependencies(frameworkIds), true);

} // namespace
