// Doubles for the kernel's class machinery as the core calls it: class
// records with a method table of their own, and the "tarvo.ClassInterface#1"
// instance slots plus the host's object free ("tarvo.System#1" slot 26).
// Instances come from the core's system method table, so a
// TestSystemMethodTable counts them and can make them fail.
#pragma once

#include "tarvo/objectbase.h"
#include "tarvo/system.h"

namespace tarvo::testkit
{

class TestClass
{
public:
	static constexpr Int MTABLE_SIZE = 8192;

	// The size includes the method-table word every instance begins with.
	explicit TestClass(Int instanceSize);
	virtual ~TestClass() = default;
	TestClass(const TestClass&) = delete;
	TestClass& operator=(const TestClass&) = delete;

	ClassImpl* GetRecord() { return reinterpret_cast<ClassImpl*>(this); }
	MTable* GetMTable() { return &_mtable._table; }
	// The bytes of the method table at an offset (an interface block).
	UInt8* GetBlock(Int offset) { return _mtable._bytes + offset; }
	Int GetInstanceSize() const { return _instanceSize; }

	// The class of an instance made by any TestClass.
	static TestClass* Of(const void* object) { return reinterpret_cast<TestClass*>(tarvo::GetMTable(object)->_class); }

	// Errors the next calls give back (null: they succeed).
	ErrorMarker _createError = nullptr;
	ErrorMarker _copyError = nullptr;

	Int _created = 0;
	Int _copied = 0;
	Int _freedInstances = 0;
	Int _destructed = 0;

private:
	union MTableBytes
	{
		MTable _table;
		UInt8 _bytes[MTABLE_SIZE];
	};

	Int _instanceSize;
	alignas(16) MTableBytes _mtable{};
};

class TestClassInterface
{
public:
	// Installs CreatePointer, CopyInstance, FreeInstance, DestructInstance and
	// the object free; the previous slots come back when the double goes.
	TestClassInterface();
	~TestClassInterface();
	TestClassInterface(const TestClassInterface&) = delete;
	TestClassInterface& operator=(const TestClassInterface&) = delete;

	// The marker CreatePointer gives when the allocation fails.
	static ErrorMarker GetOutOfMemoryMarker();

	Int _freedObjects = 0;

private:
	ClassInterfaceTable _savedClassInterface;
	SystemMethodTable _savedSystem;
};

} // namespace tarvo::testkit
