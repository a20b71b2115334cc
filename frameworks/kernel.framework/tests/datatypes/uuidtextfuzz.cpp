// Arbitrary bytes as the text of an identifier, set through
// "tarvo.UuidInterface#1": the first byte picks 1, 2 or 3 input bytes per
// character, so that the Strings come in all three widths. A text is taken
// exactly when it is 36 ASCII characters with "-" at 8, 13, 18 and 23 and
// hexadecimal digits elsewhere, and its text is then the input in upper case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "datatypes/datatypefuzzsetup.h"
#include "implementation/kernelmodule.h"
#include "tarvo/baseref.h"
#include "tarvo/countedblock.h"
#include "tarvo/errorcreators.h"
#include "tarvo/interfaceimplementation.h"
#include "tarvo/testkit/testerrors.h"
#include "tarvo/testkit/testobjectmodel.h"
#include "tarvo/uuid.h"

using namespace tarvo;

namespace
{

// Classes and errors come from the test kit: there is no object model here.
testkit::TestClassInterface& classes = *new testkit::TestClassInterface;
testkit::TestErrorHandOver& handOver = *new testkit::TestErrorHandOver;

// The kernel unit's own implementation fills the client table, as a start would.
Bool BindUuidInterface()
{
	const Id id("tarvo.UuidInterface#1");
	for (TranslationUnitEntity* unit = kernelModule._unitsHead; unit; unit = static_cast<TranslationUnitEntity*>(unit->_next))
		for (EntityBase* entity = unit->_definitionsHead; entity; entity = entity->_next)
			if (entity->_kind == EntityBase::KIND::INTERFACE && entity->GetId() == id)
			{
				const auto* implementation = static_cast<const InterfaceImplementation*>(entity);
				if (implementation->_slotCount * Int(sizeof(MethodSlot)) != Int(sizeof(uuidInterfaceTable)))
					return false;
				std::memcpy(static_cast<void*>(&uuidInterfaceTable), implementation->_functions, sizeof(uuidInterfaceTable));
				return true;
			}
	return false;
}

Bool Start()
{
	for (ObjectDeclaration* errorClass : {&illegalArgumentErrorClass, &illegalStateErrorClass, &outOfMemoryErrorClass, &nullptrErrorClass})
		new testkit::RecordingErrorClass(*errorClass);
	return datatypefuzz::StartStrings() && BindUuidInterface();
}

Bool IsHexDigit(Utf32Char c)
{
	return c < 128 && std::isxdigit(int(c));
}

Bool FollowsStrictForm(const std::vector<Utf32Char>& chars)
{
	if (chars.size() != 36)
		return false;
	for (size_t i = 0; i < chars.size(); ++i)
		if (i == 8 || i == 13 || i == 18 || i == 23 ? chars[i] != '-' : !IsHexDigit(chars[i]))
			return false;
	return true;
}

Bool PrintsAsUpperCase(const UuidObject* uuid, const std::vector<Utf32Char>& chars)
{
	String* text = nullptr;
	uuidInterfaceTable.ToString(text, uuid, nullptr);
	Bool same = text && stringInterfaceTable.GetLength(text) == Int(chars.size());
	for (Int i = 0; same && i < Int(chars.size()); ++i)
		same = stringInterfaceTable.GetChar(text, i) == Utf32Char(std::toupper(int(chars[i])));
	if (text)
		ReleaseStringRef(text);
	return same;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool ready = Start();
	if (!ready)
		return -1;
	if (size == 0)
		return 0;
	// 1: Latin-1, 2: up to U+FFFF, 3: up to U+10FFFF.
	const size_t width = 1 + data[0] % 3;
	std::vector<Utf32Char> chars;
	for (size_t i = 1; i + width <= size; i += width)
	{
		UInt32 c = 0;
		for (size_t k = 0; k < width; ++k)
			c = c << 8 | data[i + k];
		chars.push_back(Utf32Char(width == 3 ? c % 0x110000 : c));
	}
	String* text = stringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
	if (!text)
		return 0;
	AddReference(text);
	UuidObject* uuid = uuidInterfaceTable.Alloc(TARVO_SOURCE_LOCATION);
	if (uuid)
	{
		AddReference(uuid);
		if (!stringInterfaceTable.SetUtf32Chars(text, chars.data(), Int(chars.size())))
		{
			const Bool taken = uuidInterfaceTable.SetFromString(uuid, text) == nullptr;
			if (taken != FollowsStrictForm(chars) || taken == uuidInterfaceTable.IsEmpty(uuid) || (taken && !PrintsAsUpperCase(uuid, chars)))
				__builtin_trap();
		}
		ReleaseCountedBlock(uuid, uuidInterfaceTable.Free);
	}
	ReleaseStringRef(text);
	return 0;
}
