// The one output function of all diagnostics, warnings, critical messages,
// failed assertions and stops.
#pragma once

#include "tarvo/apibase.h"

namespace tarvo
{

enum class OUTPUT : UInt32
{
	DIAGNOSTIC = 0x1,
	WARNING = 0x2,
	CRITICAL = 0x4,
	NOLINEBREAK = 0x20000000,
	WITHLOCATION = 0x40000000,
};

inline constexpr UInt32 OUTPUT_DIAGNOSTIC = UInt32(OUTPUT::DIAGNOSTIC);
inline constexpr UInt32 OUTPUT_WARNING = UInt32(OUTPUT::WARNING);
inline constexpr UInt32 OUTPUT_CRITICAL = UInt32(OUTPUT::CRITICAL);
inline constexpr UInt32 OUTPUT_NOLINEBREAK = UInt32(OUTPUT::NOLINEBREAK);
inline constexpr UInt32 OUTPUT_WITHLOCATION = UInt32(OUTPUT::WITHLOCATION);

void DebugOutput(UInt32 flags, const char* text, Int line, const char* file);

} // namespace tarvo

// Reports a failed condition as a critical message with location and goes on.
#define TARVO_ASSERT_MESSAGE(condition, conditionText)                                                             \
	do                                                                                                                \
	{                                                                                                                 \
		if (!(condition))                                                                                             \
			::tarvo::DebugOutput(::tarvo::OUTPUT_CRITICAL | ::tarvo::OUTPUT_WITHLOCATION, "Assertion failed: " conditionText, \
				__LINE__, __FILE__);                                                                                        \
	} while (false)

#define TARVO_ASSERT(condition) TARVO_ASSERT_MESSAGE(condition, #condition)

// Reports a stop ("Stop" or "Stop: ...") as a critical message with location;
// the caller goes on with its neutral path. A stop never ends the program.
#define TARVO_STOP(text) ::tarvo::DebugOutput(::tarvo::OUTPUT_CRITICAL | ::tarvo::OUTPUT_WITHLOCATION, text, __LINE__, __FILE__)
