// An extension point as a double bound to "tarvo.ExtensionPointInterface#1":
// found under one id, it records every added entry with its value's type and
// first word, and finds the entries a test lists.
#pragma once

#include <string>
#include <vector>

#include "tarvo/data.h"
#include "tarvo/objectbase.h"

namespace tarvo::datatypetest
{

// The table's functions take no context, so the lambdas reach the double through the static
// _current. Only the most recently constructed double receives calls, so use one at a time.
class ExtensionPointDouble
{
public:
	// The table is copied in the member list, before the body replaces its entries; the destructor
	// writes that copy back.
	explicit ExtensionPointDouble(const char* pointId) : _saved(extensionPointInterfaceTable), _pointId(pointId)
	{
		_current = this;
		extensionPointInterfaceTable.FindExtensionPoint = [](const Id& id) -> ExtensionPoint* {
			return _current->_present && std::string(id.GetCString()) == _current->_pointId ? _current->GetPoint() : nullptr;
		};
		extensionPointInterfaceTable.AddExtension = [](ExtensionPoint* point, const Id& id, const Data& value) -> ErrorMarker {
			// A value without data gives a null word. Otherwise a whole pointer is read, so stored
			// values must be at least that wide.
			const void* word = value.GetTypedPtr(value.GetType());
			_current->_added.push_back({point, id.GetCString(), value.GetType(), word ? *static_cast<void* const*>(word) : nullptr});
			return _current->_result;
		};
		extensionPointInterfaceTable.FindExtension = [](const ExtensionPoint*, const Id& id) -> const Data* {
			for (const Entry& entry : _current->_entries)
				if (std::string(id.GetCString()) == entry._id)
					return entry._value;
			return nullptr;
		};
	}
	~ExtensionPointDouble() { extensionPointInterfaceTable = _saved; }

	// An opaque token: its address identifies the point and must not be used as a real
	// ExtensionPoint.
	ExtensionPoint* GetPoint() { return reinterpret_cast<ExtensionPoint*>(&_pointWord); }

	struct Added
	{
		ExtensionPoint* _point;
		std::string _id;
		const DataType* _type;
		void* _word;
	};

	struct Entry
	{
		std::string _id;
		// Borrowed from the test, which must keep the value alive.
		const Data* _value;
	};

	Bool _present = true;
	std::vector<Entry> _entries;
	ErrorMarker _result = nullptr;
	std::vector<Added> _added;

private:
	static inline ExtensionPointDouble* _current = nullptr;
	ExtensionPointInterfaceTable _saved;
	const char* _pointId;
	UInt _pointWord = 0;
};

} // namespace tarvo::datatypetest
