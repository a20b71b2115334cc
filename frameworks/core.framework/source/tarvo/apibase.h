// Basic scalar types and attributes shared by every unit of the framework.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo
{

using Int = std::int64_t;
using UInt = std::uint64_t;
using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using Int16 = std::int16_t;
using UInt16 = std::uint16_t;
using Int8 = std::int8_t;
using UInt8 = std::uint8_t;
using Bool = bool;
using Char = char;
using UChar = unsigned char;
using Float32 = float;
using Float64 = double;

class ErrorInterface;
// Marker of an error handed over to the current thread (null: no error).
using ErrorMarker = ErrorInterface* const*;

} // namespace tarvo

// The only symbol a program or module library exports.
#define TARVO_EXPORT __attribute__((visibility("default")))

// Programming errors in registration halt here; a debugger stops at the trap.
#define TARVO_TRAP() __builtin_trap()
