// A small class machinery for the observable tests: classes assembled from
// component descriptors in TestClass method tables, their instances created,
// copied and released with the component callbacks in order, the weak
// references of the real services, the Bool, UInt32 and Id data types, and
// recording error classes with an aggregated-error class.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datatypetestkit.h"
#include "errorfixture.h"
#include "implementation/observables/observable_impl.h"
#include "tarvo/observerobject.h"

namespace tarvo::observabletest
{

// A pointer as decimal text.
inline std::string Address(const void* pointer)
{
	return std::to_string(reinterpret_cast<UInt>(pointer));
}

// Where the tests lay the interface blocks: after the error interfaces'.
struct BLOCKOFFSET
{
	static constexpr Int OBJECT = 3376;
	static constexpr Int FUNCTION_BASE = OBJECT + 104;
	static constexpr Int COMBINER = FUNCTION_BASE + 120;
	static constexpr Int OBSERVABLE = COMBINER + 40;
	static constexpr Int OBSERVER_OBJECT = OBSERVABLE + 152;
	static constexpr Int AGGREGATED_ERROR = OBSERVER_OBJECT + 120;
	static constexpr Int HIERARCHY_OBJECT = AGGREGATED_ERROR + 72;
};

// A class of the model: components in class order, then finalised.
class ModelClass : public testkit::TestClass
{
public:
	ModelClass() : TestClass(8) {}
	~ModelClass() override;

	std::vector<const ComponentDescriptor*> _components;
	std::vector<ComponentInfo> _infos;
	// What the method table's interface table points into.
	std::vector<ComponentInfo> _lookup;
	Bool _finalized = false;
	Int _instanceSize = 8;
	// Instance creation fails with this error (after the allocation).
	ErrorMarker _initError = nullptr;
};

class ObservableFixture : public testing::ErrorFixture
{
public:
	ObservableFixture();
	~ObservableFixture() override;
	void TearDown() override;

	// A finalised class of the components, with one reference held by the fixture.
	ClassImpl* MakeClass(std::vector<const ComponentDescriptor*> components);
	// A new instance with one reference for the caller; fails the test on error.
	void* Create(ClassImpl* classRecord);

	ObservableObject* NewObservable(COMBINER combiner);
	FunctionBaseObject* NewFunction();
	ObserverObject* NewObserverObject();

	// True when the marker holds an error of the class.
	static Bool IsOfClass(ErrorMarker error, ObjectDeclaration& errorClass)
	{
		const auto* prototype = *static_cast<ErrorInterface* const*>(errorClass.GetValue());
		return error && *error && GetMTable(*error)->_class == GetMTable(prototype)->_class;
	}

	// The count word of a counted block.
	static UInt Count(const void* block) { return CountedBlockHeader::Of(block)->_countWord; }

	static inline ObservableFixture* _current = nullptr;
	DataType _boolType{};
	DataType _uint32Type{};
	DataType _idType{};
	// Aggregated errors of the double give up adding after this many (negative: never).
	Int _aggregateRoom = -1;
	Bool _failAggregateCopies = false;
	ClassImpl* _observableClass = nullptr;
	ClassImpl* _functionClass = nullptr;
	ClassImpl* _observerClass = nullptr;

private:
	void BindDeclaration(Declaration& declaration, void* value);

	std::vector<std::pair<Declaration*, void*>> _savedValues;
	std::vector<ClassImpl*> _classes;
	std::vector<std::unique_ptr<const void*>> _slots;
	ClassInterfaceTable _savedClassTable;
	WeakRefServicesTable _savedWeakRefs;
	ObservableStaticInterfaceTable _savedStatic;
	SystemMethodTable _savedSystem;
	testkit::RecordingErrorClass* _aggregateClass = nullptr;
};

// The errors an aggregated error of the double holds, in order.
std::vector<ErrorInterface*> GetAggregatedErrors(const ErrorInterface* error);
Bool IsAggregate(const ErrorInterface* error);

// Values of data types the tests pass around.
inline Data MakeBool(const DataType& type, Bool value)
{
	Data data;
	EXPECT_EQ(data.Set(&type, &value), nullptr);
	return data;
}

} // namespace tarvo::observabletest
