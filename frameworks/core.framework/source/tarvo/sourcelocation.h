// The place where an allocation or an error is made.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

struct SourceLocation
{
	static constexpr UInt LINE_MASK = 0xffffff;
	static constexpr UInt EXTENDED = UInt(1) << 24;

	const char* _file;
	UInt _lineAndFlags;
	// 0, or a text "[T = <type>]" that names the allocated type.
	const char* _typeText;

	constexpr Int GetLine() const { return Int(_lineAndFlags & LINE_MASK); }
	constexpr Bool IsExtended() const { return (_lineAndFlags & EXTENDED) != 0; }
};

} // namespace tarvo

// A static location record for the current statement.
#define TARVO_SOURCE_LOCATION                                                                                   \
	([]() -> const ::tarvo::SourceLocation* {                                                                     \
		static constexpr ::tarvo::SourceLocation loc{__FILE__, ::tarvo::UInt(__LINE__), nullptr};                 \
		return &loc;                                                                                                \
	}())
