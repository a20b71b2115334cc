#include "sys_ansi/ansi_secure_random.h"

#include <cstring>

#include "implementation/datatypes/interfacetype.h"
#include "implementation/kernelmodule.h"
#include "implementation/staticimplementation.h"
#include "implementation/usedentities.h"
#include "sys_linux/kernelrandom.h"
#include "tarvo/coreclienttables.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

// Its only role is to be a non-null provider.
constinit UInt8 defaultProvider = 0;

} // namespace

namespace SecureRandomImpl
{

void*& GetDefaultProvider(void*& out)
{
	out = &defaultProvider;
	return out;
}

Bool GetRandomBytes(void** provider, void* start, Int count)
{
	if (provider)
		*provider = nullptr;
	if (!start || count <= 0)
		return true;
	if (FillFromKernelRandom(start, count))
		return true;
	// Bytes that are not all random must not pass for a key.
	memset(start, 0, size_t(count));
	return false;
}

} // namespace SecureRandomImpl

namespace
{

constexpr const char* INTERFACE_ID = "tarvo.SecureRandom#1";
constexpr Int SLOT_COUNT = 2;

constinit ServiceEntityReferences serviceReferences{};

// The function slots lie right before the implementation record.
StaticImplementation<MethodSlot[SLOT_COUNT], SLOT_COUNT> secureRandomImplementation{
	{reinterpret_cast<MethodSlot>(&SecureRandomImpl::GetDefaultProvider), reinterpret_cast<MethodSlot>(&SecureRandomImpl::GetRandomBytes)}, {}};

constinit DataType secureRandomType{};
constinit InitializationEntity initialization{};

// The kernel is the source: there is nothing to seed.
Bool StartSecureRandom()
{
	return true;
}

const bool registered = [] {
	ReferenceServiceEntities(serviceReferences, INTERFACE_ID, "tarvo/secure_random", &PRIVATE_TARVO_UNIT);
	DefineStaticImplementation(secureRandomImplementation,
		{INTERFACE_ID, "tarvo.SecureRandom", "SecureRandomImpl", 0, &BuildServiceInterfaceType, &secureRandomType, nullptr, nullptr},
		secureRandomMethodHashes, &PRIVATE_TARVO_UNIT, TARVO_UNIT_PATH);
	DefineInitialization(&initialization, TARVO_UNIT_PATH, &StartSecureRandom, nullptr, &PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

} // namespace tarvo
