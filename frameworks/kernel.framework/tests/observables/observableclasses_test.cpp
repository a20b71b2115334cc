// Observables, function objects and observer objects on the real class
// records, as the run loop uses them: an exit observable that aggregates
// errors and a filter observable that stops at the first true.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectmodel/classfixture.h"
#include "datatypetestkit.h"
#include "implementation/kernelcomponents.h"
#include "implementation/objectmodel/hierarchyobject.h"
#include "implementation/observables/observable_impl.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/observerobject.h"
#include "objectmodel/weakrefservicestest.h"

namespace tarvo::classtest
{
namespace
{

std::vector<std::string> calls;

// Connect stores this in a delegate and Answering reads it back, so both must name the same type.
struct Answer
{
	const char* _name;
	// -1: no value; 0 or 1: a Bool.
	Int _value;
};

// Builds real class records for observables, functions and observers and points the global
// declarations at them for one test. The declarations changed through Bind and the static
// interface table are put back in the destructor.
class ObservableClassesTest : public ClassFixture
{
protected:
	ObservableClassesTest() : _savedStatic(observableStaticInterfaceTable)
	{
		test::InstallWeakRefServices();
		weakRefServicesTable.Set = &WeakRefServicesImpl::Set;
		LayOut(functionBaseInterfaceDeclaration, 7);
		LayOut(combinerInterfaceDeclaration, 2);
		LayOut(observableBaseInterfaceDeclaration, 9);
		LayOut(observerObjectInterfaceDeclaration, 7);
		for (ComponentDescriptor* component : {static_cast<ComponentDescriptor*>(&functionBaseComponent),
				 static_cast<ComponentDescriptor*>(&observableComponent), static_cast<ComponentDescriptor*>(&observerObjectComponent)})
			Start(*component);
		for (ComponentDefinition& combiner : combinerComponents)
			Start(combiner);
		MakeBoolType();
		observableStaticInterfaceTable.CreateObservable = &ObservableStaticImpl::CreateObservable;
		EXPECT_EQ(ObservableStaticImpl::ReserveClassCache(), nullptr);

		_observableBase = NewClass(OBSERVABLE_CLASS_ID);
		EXPECT_EQ(ClassImpl::AddComponent(_observableBase, &observableComponent)._error, nullptr);
		_functionClass = NewClass("tarvo.FunctionBaseClass");
		EXPECT_EQ(ClassImpl::AddComponent(_functionClass, &functionBaseComponent)._error, nullptr);
		_observerClass = NewClass("tarvo.ObserverObjectClass");
		EXPECT_EQ(ClassImpl::AddComponent(_observerClass, &observerObjectComponent)._error, nullptr);
		// Bound through a slot, whose address becomes the declaration's value; the combiners below
		// pass no slot, so their declarations hold the component's address directly.
		Bind(observableClass, &_observableSlot, _observableBase);
		Bind(observableCombinerRunAllComponent, nullptr, &combinerComponents[Int(COMBINER::RUN_ALL)]);
		Bind(observableCombinerRunAllAggregateErrorsComponent, nullptr, &combinerComponents[Int(COMBINER::AGGREGATE_ERRORS)]);
		Bind(observableCombinerRunAllBoolUntilTrue, nullptr, &combinerComponents[Int(COMBINER::BOOL_UNTIL_TRUE)]);
		calls.clear();
	}

	~ObservableClassesTest() override
	{
		// The class cache reserved in the constructor is emptied while the fixture still holds its
		// class records; its own references go after that.
		ObservableStaticImpl::ClearClassCache();
		for (ClassImpl* cls : {_observableBase, _functionClass, _observerClass})
			ReleaseClassRef(cls);
		// Undone newest first: if a declaration was bound twice, from A to B and then from B to C,
		// the saved B is written first and the original A last.
		for (auto it = _bound.rbegin(); it != _bound.rend(); ++it)
			it->first->_value = it->second;
		observableStaticInterfaceTable = _savedStatic;
	}

	// Answering fetches the type through boolDataType, while the test asks for it by the address
	// of _boolType; the binding makes both the same record.
	void MakeBoolType()
	{
		datatypetest::MakeTypedRecord<Bool>(_boolType, "tarvo.Bool");
		Bind(boolDataType, &_boolSlot, &_boolType);
	}

	// What the object model's start does to a kernel component.
	static void Start(ComponentDescriptor& component)
	{
		Ready(component);
		EXPECT_EQ(SizeSavedBlocks(&component), nullptr);
	}

	// The declaration's value: the slot holding the object, or the object itself.
	void Bind(ObjectDeclaration& declaration, const void** slot, const void* object)
	{
		_bound.emplace_back(&declaration, declaration._value);
		if (slot)
		{
			*slot = object;
			declaration._value = slot;
		}
		else
			declaration._value = const_cast<void*>(object);
	}

	// The callable behind each function object. It logs the name, then writes a Bool only for 0 or
	// 1; with -1 the result stays as it came in.
	static void Answering(DataResult& result, DelegateBase& callable, const NotifyArguments&)
	{
		const Answer& answer = callable.GetCallable<Answer>();
		calls.push_back(answer._name);
		if (answer._value >= 0)
		{
			const Bool value = answer._value != 0;
			EXPECT_EQ(result._value.Set(GetDeclaredType(boolDataType), &value), nullptr);
		}
	}

	// Creates an object of the class and hands the caller a reference to release. The cast is
	// unchecked, so T must match the component the class was built with.
	template <typename T>
	T* New(ClassImpl* cls)
	{
		Result<void*> created{nullptr, nullptr};
		ClassImpl::Create(created, cls);
		EXPECT_EQ(created._error, nullptr);
		return static_cast<T*>(created._value);
	}

	// Wraps the answer in a function object and adds it to the observable. The local reference is
	// dropped once AddObserver has run, so the returned pointer is good only while something else
	// holds the function. The observer may be null.
	FunctionBaseObject* Connect(ObservableObject* observable, ObserverObject* observer, Answer answer)
	{
		auto* function = New<FunctionBaseObject>(_functionClass);
		DelegateBase callable;
		callable.EmplaceCallable(answer);
		EXPECT_EQ(function->Init(&Answering, callable), nullptr);
		EXPECT_EQ(observable->AddObserver(observer, function), nullptr);
		ReleaseObjectRef(function);
		return function;
	}

	static void Drop(ObservableObject* observable)
	{
		observable->_intDisconnectAll(nullptr, false);
		observable->_intDisconnectAll(nullptr, true);
		ReleaseObjectRef(observable);
	}

	ObservableStaticInterfaceTable _savedStatic;
	DataType _boolType{};
	// The declaration keeps the address of this slot, not a copy of its content, so the slot must
	// stay in place until the destructor has restored the old value.
	const void* _boolSlot = nullptr;
	const void* _observableSlot = nullptr;
	ClassImpl* _observableBase = nullptr;
	ClassImpl* _functionClass = nullptr;
	ClassImpl* _observerClass = nullptr;
	std::vector<std::pair<ObjectDeclaration*, void*>> _bound;
};

TEST_F(ObservableClassesTest, RunLoopObservablesOnRealClasses)
{
	auto* loop = New<ObserverObject>(_observerClass);
	ASSERT_NE(loop, nullptr);
	const Result<ObservableObject*> exit = CreateObservable(observableCombinerRunAllAggregateErrorsComponent);
	const Result<ObservableObject*> filter = CreateObservable(observableCombinerRunAllBoolUntilTrue);
	ASSERT_EQ(exit._error, nullptr);
	ASSERT_EQ(filter._error, nullptr);
	ASSERT_EQ(exit._value->Init(loop, Id("ObservableExitLoop")), nullptr);
	ASSERT_EQ(filter._value->Init(loop, Id("ObservableFilterSystemMessage")), nullptr);

	auto* listener = New<ObserverObject>(_observerClass);
	Connect(exit._value, listener, {"exit", -1});
	Connect(filter._value, listener, {"first", 0});
	Connect(filter._value, listener, {"second", 1});
	// Without an observer this connection does not depend on the listener. It is not called here
	// either, since the answer 1 of the second one ends the run.
	Connect(filter._value, nullptr, {"third", 0});

	DataResult result;
	exit._value->Notify(result, {});
	EXPECT_EQ(result._error, nullptr);
	filter._value->Notify(result, {});
	ASSERT_EQ(result._error, nullptr);
	ASSERT_NE(result._value.GetTypedPtr(&_boolType), nullptr);
	EXPECT_TRUE(*static_cast<const Bool*>(result._value.GetTypedPtr(&_boolType)));
	EXPECT_EQ(calls, (std::vector<std::string>{"exit", "first", "second"}));

	// The listener's death takes its three function objects out.
	ReleaseObjectRef(listener);
	EXPECT_EQ(exit._value->GetObserverCount(), 0);
	// Three connections less the two tied to the listener leave the one with the null observer.
	EXPECT_EQ(filter._value->GetObserverCount(), 1);

	Drop(exit._value);
	Drop(filter._value);
	ReleaseObjectRef(loop);
}

TEST_F(ObservableClassesTest, HierarchyObjectsOnRealClasses)
{
	// The fixture prepares only what observables need, so the hierarchy interface and component
	// are set up here before a class uses them.
	LayOut(hierarchyObjectInterfaceDeclaration, 27);
	Start(hierarchyObjectComponent);
	ClassImpl* hierarchyClass = NewClass("tarvo.HierarchyObjectClass");
	EXPECT_EQ(ClassImpl::AddComponent(hierarchyClass, &observerObjectComponent)._error, nullptr);
	EXPECT_EQ(ClassImpl::AddComponent(hierarchyClass, &hierarchyObjectComponent)._error, nullptr);
	auto* parent = New<HierarchyObject>(hierarchyClass);
	auto* first = New<HierarchyObject>(hierarchyClass);
	auto* second = New<HierarchyObject>(hierarchyClass);
	ASSERT_NE(second, nullptr);
	const ConstDataPtr branch{nullptr, nullptr};
	// Two ways to append: here the child names its parent, on the next line the parent names its
	// child. The resulting order is first, second.
	ASSERT_EQ(first->InsertAsLastChildOf(parent, branch), nullptr);
	ASSERT_EQ(parent->InsertChildAsLast(second, branch), nullptr);
	// Positions count from 1 here, so 2 gives the second child. The returned pointer carries a
	// reference, as does the one from GetPrev, and each is released.
	HierarchyObject* found = parent->GetChildAt(2, branch);
	EXPECT_EQ(found, second);
	ReleaseObjectRef(found);
	found = second->GetPrev();
	EXPECT_EQ(found, first);
	ReleaseObjectRef(found);

	// The clone's children are clones in the same order.
	const CreatedObject clone = CloneObject(parent);
	ASSERT_EQ(clone._error, nullptr);
	// Takes the reference that the release of copy gives back at the end.
	AddReference(clone._object);
	auto* copy = static_cast<HierarchyObject*>(clone._object);
	BaseArray<HierarchyObject*> children;
	ASSERT_EQ(copy->GetChildren(children, branch), nullptr);
	ASSERT_EQ(children.GetCount(), 2);
	for (HierarchyObject* child : children)
	{
		EXPECT_NE(child, first);
		EXPECT_NE(child, second);
		HierarchyObject* childParent = child->GetParent();
		EXPECT_EQ(childParent, copy);
		ReleaseObjectRef(childParent);
		ReleaseObjectRef(child);
	}
	ReleaseObjectRef(copy);
	for (HierarchyObject* node : {second, first, parent})
		ReleaseObjectRef(node);
	// The class is local to this test, so the fixture's destructor does not release it.
	ReleaseClassRef(hierarchyClass);
}

} // namespace
} // namespace tarvo::classtest
