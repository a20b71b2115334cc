// Crafted binary documents, spelled out as the layout stores them: header,
// type definitions, member tables and little-endian values.
#pragma once

#include <cstring>
#include <string>

#include "tarvo/apibase.h"

namespace tarvo::documenttest
{

class DocumentBytes
{
public:
	template <typename T>
	DocumentBytes& Le(T value)
	{
		char bytes[sizeof(T)];
		memcpy(bytes, &value, sizeof(T));
		_bytes.append(bytes, sizeof(T));
		return *this;
	}
	DocumentBytes& U8(UInt8 value) { return Le(value); }
	DocumentBytes& U16(UInt16 value) { return Le(value); }
	DocumentBytes& I32(Int32 value) { return Le(value); }
	DocumentBytes& I64(Int value) { return Le(value); }
	DocumentBytes& Text(const std::string& text)
	{
		_bytes += text;
		return *this;
	}
	DocumentBytes& ShortId(const std::string& text) { return U8(UInt8(text.size())).Text(text); }
	// FF "TARVO", the identifier, then the end mark.
	DocumentBytes& Header(const std::string& identifier = "") { return U8(0xFF).Text("TARVO").ShortId(identifier).U8(0xFF); }
	DocumentBytes& TypeId(const std::string& id) { return U16(UInt16(id.size())).Text(id); }
	// A counted text of width code 0.
	DocumentBytes& CText(const std::string& text) { return U8(0).U8(UInt8(text.size())).Text(text); }
	// A type's id and the start of its member table.
	DocumentBytes& Definition(const std::string& id, UInt16 members) { return TypeId(id).U16(members); }
	DocumentBytes& Member(UInt32 flags, const std::string& name, UInt16 typeIndex) { return Le(flags).CText(name).U16(typeIndex); }
	DocumentBytes& Condition(UInt32 flags, UInt mask, UInt value) { return Le(flags).Le(mask).Le(value); }

	std::string _bytes;
};

} // namespace tarvo::documenttest
