// The record of the crypt framework's module ("net.tarvo.crypt.framework");
// its registration unit 4 defines it, the framework's units register with it.
#pragma once

#include "tarvo/entity.h"
#include "tarvo/registrationunit.h"

namespace tarvo
{

extern ModuleEntity cryptFrameworkModule;

// A unit's own copies of the constants its headers define.
struct CryptUnitConstants
{
	RegistrationUnitConstants _constants{};

	CryptUnitConstants() { SetHeaderConstants(_constants, false); }
};

} // namespace tarvo

// A unit of the framework: its record, then its copies of the header constants.
#define TARVO_CRYPT_UNIT()                                                                                            \
	TARVO_TRANSLATION_UNIT(::tarvo::cryptFrameworkModule)                                                             \
	namespace                                                                                                         \
	{                                                                                                                 \
	const ::tarvo::CryptUnitConstants PRIVATE_TARVO_UNIT_CONSTANTS;                                                   \
	}
