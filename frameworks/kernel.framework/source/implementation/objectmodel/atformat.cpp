/*
 * Formats messages whose @ marks are replaced by string arguments in order, and sends them to the
 * debug output or the stop report. OutputAt and StopAt format into a stack buffer and pass the
 * result on; Append does the bounded copying, so text that does not fit is cut.
 */
#include "implementation/objectmodel/atformat.h"

#include <cstring>

#include "tarvo/debugoutput.h"
#include "tarvo/id.h"

namespace tarvo
{

namespace
{

// Two ids of the longest length and the text around them.
constexpr Int LINE_CAPACITY = 3 * (Id::MAX_LENGTH + 1) + 256;

void Append(char* buffer, Int size, Int& length, const char* text, Int count)
{
	// One byte stays reserved for the terminator: with size 8 and length 5, two more characters
	// fit.
	const Int room = size - 1 - length;
	if (count > room)
		count = room;
	if (count <= 0)
		return;
	memcpy(buffer + length, text, size_t(count));
	length += count;
}

} // namespace

Int FormatAt(char* buffer, Int size, const char* format, std::initializer_list<const char*> arguments)
{
	if (size <= 0)
		return 0;
	Int length = 0;
	const char* const* argument = arguments.begin();
	for (const char* p = format; *p; ++p)
	{
		if (*p != '@')
		{
			Append(buffer, size, length, p, 1);
			continue;
		}
		// A doubled @ stands for a literal one, and the second is skipped so that it takes no
		// argument.
		if (p[1] == '@')
		{
			Append(buffer, size, length, p, 1);
			++p;
			continue;
		}
		// A null argument and a missing one both print as "nullptr"; surplus arguments are
		// ignored.
		const char* text = argument != arguments.end() ? *argument++ : nullptr;
		if (!text)
			text = "nullptr";
		Append(buffer, size, length, text, Int(strlen(text)));
	}
	buffer[length] = 0;
	// The length actually written, after any cut, without the terminator.
	return length;
}

void OutputAt(UInt32 flags, Int line, const char* file, const char* format, std::initializer_list<const char*> arguments)
{
	char text[LINE_CAPACITY];
	FormatAt(text, LINE_CAPACITY, format, arguments);
	DebugOutput(flags, text, line, file);
}

void StopAt(Int line, const char* file, const char* format, std::initializer_list<const char*> arguments)
{
	char text[LINE_CAPACITY];
	FormatAt(text, LINE_CAPACITY, format, arguments);
	ReportStop(text, line, file);
}

const char* GetEntityKindText(Int32 kind)
{
	// The position in the list is the kind's number, so the order must follow the kinds: 2 gives
	// "object", 8 is out of range.
	static constexpr const char* TEXTS[] = {"virtual interface", "interface", "object", "component", "translation unit", "module",
		"initialization", "dependency"};
	if (kind < 0 || kind >= Int32(sizeof(TEXTS) / sizeof(TEXTS[0])))
		return "(unknown)";
	return TEXTS[kind];
}

} // namespace tarvo
