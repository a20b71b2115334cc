// A serializer double that records each member a DescribeIO declares.
#pragma once

#include <string>
#include <vector>

#include "interfaceobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"

namespace tarvo::testing
{

struct RecordingSerializer
{
	struct Element
	{
		std::string _name;
		const DataType* _type;
		Int _offset;
	};

	static ErrorMarker DescribeElement(void*, const char* name, const DataType* type, Int offset, Int, UInt, Int, Int)
	{
		elements.push_back({name, type, offset});
		return nullptr;
	}

	static inline std::vector<Element> elements;
	InterfaceObject _object{dataSerializeInterfaceDeclaration,
		{reinterpret_cast<MethodSlot>(+[] {}), reinterpret_cast<MethodSlot>(&RecordingSerializer::DescribeElement)}};
};

} // namespace tarvo::testing
