// The unit of StringConversionImpl: the six start-up entries of the shared
// conversion errors, and the early binding of the client table.
#include <utility>

#include "implementation/kernelmodule.h"
#include "implementation/stringconversion_impl/conversionerrors.h"
#include "implementation/stringconversion_impl/conversionslots.h"
#include "implementation/stringconversion_impl/stringconversion_impl.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

template <Int INDEX>
Bool StartSharedError()
{
	return CreateSharedParseError(INDEX);
}

template <Int INDEX>
void EndSharedError()
{
	ReleaseSharedParseError(INDEX);
}

constinit InitializationEntity errorEntries[SHARED_PARSE_ERROR_COUNT]{};

template <Int... INDEX>
void DefineErrorEntries(std::integer_sequence<Int, INDEX...>)
{
	(DefineInitialization(&errorEntries[INDEX], TARVO_UNIT_PATH, &StartSharedError<INDEX>, &EndSharedError<INDEX>, &PRIVATE_TARVO_UNIT), ...);
}

const bool registered = [] {
	DefineErrorEntries(std::make_integer_sequence<Int, SHARED_PARSE_ERROR_COUNT>());
	return true;
}();

} // namespace

Bool BindStringConversion()
{
	stringconversion::FillStringConversionTable(stringConversionTable);
	return true;
}

namespace stringconversion
{

const InitializationEntity* GetSharedErrorEntries()
{
	return errorEntries;
}

} // namespace stringconversion

} // namespace tarvo
