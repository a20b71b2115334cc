/*
 * Encodes a String to UTF-8 in a stack buffer and passes the bytes to DebugOutput; the boxed form
 * also gives up the String and its box.
 */
#include "tarvo/stringoutput.h"

#include "tarvo/arrayadapter.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/streamconversion.h"
#include "tarvo/system.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

constexpr Int LINE_ROOM = 2048;

} // namespace

void DebugOutputString(UInt32 flags, const String* text, Int line, const char* file)
{
	if (!text)
		text = GetDefaultString();
	if (!text)
		return;
	char room[LINE_ROOM];
	FixedBufferByteArray bytes(room, LINE_ROOM);
	const ArrayAdapter adapter = MakeArrayAdapter(bytes);
	if (stringInterfaceTable.EncodeToCollector(text, adapter, GetUtf8Encoder()))
		return;
	// DebugOutput gets a bare pointer without a count, so the bytes need a closing 0; if it cannot
	// be added, nothing is printed.
	const Char end = 0;
	if (!adapter._table->InsertBlock(&adapter, bytes._count, {&end, 1}))
		return;
	DebugOutput(flags, bytes._data, line, file);
}

void DebugOutputBoxedString(UInt32 flags, StringBox* box, Int line, const char* file)
{
	if (!box)
	{
		DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, "Console output failed", line, file);
		return;
	}
	DebugOutputString(flags, box->_string, line, file);
	// The String goes before the box, which holds the pointer to it.
	if (box->_string)
		ReleaseStringRef(box->_string);
	systemMethodTable.Free(box);
}

} // namespace tarvo
