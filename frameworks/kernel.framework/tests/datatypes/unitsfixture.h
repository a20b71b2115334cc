// The object model started with the dimension and unit interfaces, helpers
// that read "tarvo.Dimensions" and "tarvo.Units", and results that are
// released before the object model ends.
#pragma once

#include <string>
#include <vector>

#include "objectmodel/objectmodelfixture.h"
#include "tarvo/baseref.h"
#include "tarvo/data.h"
#include "tarvo/datatypelib.h"
#include "tarvo/errorbase.h"
#include "tarvo/errorlocation.h"
#include "tarvo/coreclienttables.h"
#include "tarvo/parametrictype.h"
#include "tarvo/units.h"

namespace tarvo::testing
{

class UnitsFixture : public initializationtest::ObjectModelFixture
{
protected:
	~UnitsFixture() override
	{
		for (DimensionObject* dimension : _dimensions)
			ReleaseDimensionRef(dimension);
		for (UnitObject* unit : _units)
			ReleaseUnitRef(unit);
		if (_flusher)
			ReleaseObjectRef(_flusher);
	}

	// Pushes every other error out of the thread's ring (32 slots), so that
	// block counts see only what an operation itself keeps.
	void FlushErrorRing()
	{
		if (!_flusher)
		{
			_flusher = *CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE);
			AddReference(_flusher);
		}
		for (Int i = 0; i < 64; ++i)
			static_cast<void>(HandOverErrorCopy(&_flusher)); // the ring holds it; the marker is not needed
	}

	// The live blocks once the errors made so far are gone.
	Int SettledBlockCount()
	{
		FlushErrorRing();
		return _allocator.GetLiveBlockCount();
	}

	// A record made by `make` (one reference of the caller's) and held twice
	// through the strong-reference instance of its type outlives the caller's
	// release and goes with the last Data. It is made once before counting, so
	// that what its making keeps is there already.
	template <typename OBJECT, typename MAKE>
	void ExpectHeldReferencesBalance(const DataType* type, MAKE make, void (*release)(OBJECT*))
	{
		release(make());
		const Int before = SettledBlockCount();
		OBJECT* made = make();
		ASSERT_NE(made, nullptr);
		const Int alive = SettledBlockCount();
		ASSERT_GT(alive, before);
		{
			Data held;
			ASSERT_EQ(held.Set(GetStrongReferenceType(type), &made), nullptr);
			Data copy;
			ASSERT_EQ(copy.Set(GetStrongReferenceType(type), &made), nullptr);
			release(made);
			EXPECT_EQ(SettledBlockCount(), alive) << "the Data hold it";
		}
		EXPECT_EQ(SettledBlockCount(), before) << "the last Data freed it";
	}

	static const void* EntryValue(const char* registry, const char* id, const char* interfaceId)
	{
		ExtensionPoint* point = extensionPointInterfaceTable.FindExtensionPoint(Id(registry));
		const Data* entry = point ? extensionPointInterfaceTable.FindExtension(point, Id(id)) : nullptr;
		if (!entry)
			return nullptr;
		const void* value = entry->GetTypedPtr(GetStrongReferenceType(dataTypeLibTable.FindDataType(Id(interfaceId))));
		return value ? *static_cast<const void* const*>(value) : nullptr;
	}

	static DimensionObject* Dim(const char* id)
	{
		return static_cast<DimensionObject*>(const_cast<void*>(EntryValue("tarvo.Dimensions", id, "tarvo.DimensionInterface#1")));
	}

	static UnitObject* UnitOf(const char* id)
	{
		return static_cast<UnitObject*>(const_cast<void*>(EntryValue("tarvo.Units", id, "tarvo.UnitInterface#1")));
	}

	// The value of a successful result, released with the fixture.
	DimensionObject* Keep(const Result<DimensionObject*>& result)
	{
		EXPECT_EQ(result._error, nullptr);
		if (result._value)
			_dimensions.push_back(result._value);
		return result._value;
	}

	UnitObject* Keep(const Result<UnitObject*>& result)
	{
		EXPECT_EQ(result._error, nullptr);
		if (result._value)
			_units.push_back(result._value);
		return result._value;
	}

	static Result<DimensionObject*> Ok(DimensionObject* dimension) { return {nullptr, dimension}; }
	static Result<UnitObject*> Ok(UnitObject* unit) { return {nullptr, unit}; }

	static std::string Name(const DimensionObject* dimension)
	{
		const Id& id = dimensionInterfaceTable.GetId(dimension);
		return id.IsEmpty() ? "" : std::string(id.GetCString(), size_t(id.GetLength()));
	}

	static std::string Name(const UnitObject* unit)
	{
		const Id& id = unitInterfaceTable.GetId(unit);
		return id.IsEmpty() ? "" : std::string(id.GetCString(), size_t(id.GetLength()));
	}

	// The names of a dimension's current units, in list order.
	static std::vector<std::string> UnitNames(const DimensionObject* dimension)
	{
		void* taken = nullptr;
		dimensionInterfaceTable.GetUnits(taken, dimension);
		std::vector<std::string> names;
		if (auto* list = static_cast<UnitList*>(taken))
		{
			for (Int i = 0; i < list->_count; ++i)
				names.push_back(Name(list->_units[i]));
			ReleaseUnitList(list);
		}
		return names;
	}

	static std::string ClassOf(ErrorMarker error)
	{
		if (!error || !*error)
			return "<none>";
		return classInterfaceTable.GetId(GetMTable(*error)->_class).GetCString();
	}

	std::vector<DimensionObject*> _dimensions;
	std::vector<UnitObject*> _units;
	ErrorInterface* _flusher = nullptr;
};

} // namespace tarvo::testing
