// "tarvo.DataTypes:tarvo.SourceLocation" until the built-in data types are
// registered: its text is the file's base name and the line, empty for no
// file or "unknown". Bound to the core's declaration while the double lives.
#pragma once

#include <cstring>
#include <string>

#include "tarvo/datatype.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/sourcelocation.h"
#include "tarvo/stringfrontends.h"

namespace tarvo::testing
{

class LocationTypeDouble
{
public:
	LocationTypeDouble() : _saved(sourceLocationDataType._value)
	{
		_type._operations.ToString = &Text;
		_slot = &_type;
		sourceLocationDataType._value = &_slot;
	}
	~LocationTypeDouble() { sourceLocationDataType._value = _saved; }
	LocationTypeDouble(const LocationTypeDouble&) = delete;
	LocationTypeDouble& operator=(const LocationTypeDouble&) = delete;

private:
	static String*& Text(String*& out, const DataType*, const void* value, const FormatStatement* const*)
	{
		const auto* location = static_cast<const SourceLocation*>(value);
		std::string text;
		if (location->_file && strcmp(location->_file, "unknown") != 0)
		{
			const char* slash = strrchr(location->_file, '/');
			text = std::string(slash ? slash + 1 : location->_file) + "(" + std::to_string(location->GetLine()) + ")";
		}
		out = nullptr;
		AppendTextToString(out, text.c_str());
		return out;
	}

	void* _saved;
	DataType _type{};
	void* _slot = nullptr;
};

} // namespace tarvo::testing
