#include "tarvo/textresult.h"

#include "tarvo/countedblock.h"
#include "tarvo/entity.h"
#include "tarvo/string.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// Without the String layer no String can be made: the result is the null String.
String* MakeNoString(const char* /*text*/)
{
	return nullptr;
}

} // namespace

namespace internal
{
String* (*makeTextString)(const char* text) = &MakeNoString;
} // namespace internal

String*& SetStringFromText(String*& out, const char* text)
{
	String* const made = internal::makeTextString(text);
	if (made)
		AddReference(made);
	String* const old = out;
	out = made;
	if (old)
		ReleaseStringRef(old);
	return out;
}

} // namespace tarvo
