// A serializer double that records each member a DescribeIO declares, with
// every argument, and each helper record it prepares.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "implementation/documents/dataformat_utility.h"
#include "interfaceobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/datatypefunctions.h"

namespace tarvo::testing
{

struct RecordingSerializer
{
	struct Element
	{
		std::string _name;
		const DataType* _type;
		Int _offset;
		// The access function or container adapter, null for none.
		const void* _access = nullptr;
		UInt _flags = 0;
		Int _value1 = 0;
		Int _value2 = 0;
		// Whether a name was given at all (markers have none).
		Bool _named = true;
	};

	struct Helper
	{
		const void* _allocate;
		const void* _free;
		const void* _readHook;
		const void* _writeHook;
		Int _last;
	};

	static ErrorMarker DescribeElement(void*, const char* name, const DataType* type, Int offset, const void* access, UInt32 flags, UInt mask,
		UInt value)
	{
		elements.push_back({name ? name : "", type, offset, access, flags, Int(mask), Int(value), name != nullptr});
		return Answer();
	}

	static ErrorMarker PrepareHelperClass(void*, HelperFactory allocate, HelperDeleter free, HelperHook readHook, HelperHook writeHook,
		UInt32 last)
	{
		helpers.push_back({reinterpret_cast<const void*>(allocate), reinterpret_cast<const void*>(free), reinterpret_cast<const void*>(readHook),
			reinterpret_cast<const void*>(writeHook), Int(last)});
		return Answer();
	}

	// Clears what was recorded; the call at failAt (counting from 0, helpers
	// and elements alike) answers &failure.
	static void Restart(Int failAt = -1)
	{
		elements.clear();
		helpers.clear();
		failingCall = failAt;
	}

	static inline std::vector<Element> elements;
	static inline std::vector<Helper> helpers;
	static inline Int failingCall = -1;
	static inline ErrorInterface* failure = nullptr;
	static ErrorMarker Answer() { return Int(elements.size() + helpers.size()) - 1 == failingCall ? &failure : nullptr; }

	static_assert(std::is_same_v<decltype(&RecordingSerializer::DescribeElement), DescribeElementMethod>);
	static_assert(std::is_same_v<decltype(&RecordingSerializer::PrepareHelperClass), PrepareHelperClassMethod>);
	InterfaceObject _object{dataSerializeInterfaceDeclaration,
		{reinterpret_cast<MethodSlot>(+[] {}), reinterpret_cast<MethodSlot>(&RecordingSerializer::DescribeElement),
			reinterpret_cast<MethodSlot>(&RecordingSerializer::PrepareHelperClass)}};
};

} // namespace tarvo::testing
