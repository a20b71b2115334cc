/*
 * A small object model for tests: creating, copying, destructing and freeing objects run through
 * replaced slots that count their calls. An object's first word is its method table, through which
 * the functions find its TestClass and the counters there. TestClassInterface installs the slots
 * and takes them out again; FreeObject counts on the live instance, so one must exist while
 * objects are freed that way.
 */
#include "tarvo/testkit/testobjectmodel.h"

#include <atomic>
#include <cstring>

#include "tarvo/system.h"

namespace tarvo::testkit
{

namespace
{

TestClassInterface* current = nullptr;
// Its address serves as the out-of-memory marker: the marker is not null, so it reads as an error,
// but the slot holds no error object.
ErrorInterface* const outOfMemorySlot = nullptr;

// Error objects are made and freed on worker threads too.
void Count(Int& counter)
{
	std::atomic_ref<Int>(counter).fetch_add(1);
}

CreatedObject CreatePointer(ClassImpl* record)
{
	auto* cls = reinterpret_cast<TestClass*>(record);
	if (cls->_createError)
		return {cls->_createError, nullptr};
	void* object = systemMethodTable.AllocClear(cls->GetInstanceSize(), TARVO_SOURCE_LOCATION);
	if (!object)
		return {TestClassInterface::GetOutOfMemoryMarker(), nullptr};
	*static_cast<const MTable**>(object) = cls->GetMTable();
	Count(cls->_created);
	return {nullptr, object};
}

ErrorMarker CopyInstance(const void* source, void* destination)
{
	TestClass* cls = TestClass::Of(source);
	if (cls->_copyError)
		return cls->_copyError;
	// The first word is left out, so the destination keeps its own method table. With 8-byte
	// pointers and a 40-byte instance, bytes 8 to 39 are copied. The instance must hold at least
	// one pointer, or the subtraction wraps. References in fields are copied as plain bytes,
	// without counting.
	memcpy(static_cast<char*>(destination) + sizeof(void*), static_cast<const char*>(source) + sizeof(void*),
		size_t(cls->GetInstanceSize()) - sizeof(void*));
	Count(cls->_copied);
	return nullptr;
}

void FreeInstance(void* object)
{
	// Counted before the free, because finding the class reads the object.
	Count(TestClass::Of(object)->_freedInstances);
	systemMethodTable.Free(object);
}

void DestructInstance(void* object)
{
	Count(TestClass::Of(object)->_destructed);
}

Int FreeObject(void* object, void (*destructor)(void* object))
{
	Count(current->_freedObjects);
	destructor(object);
	systemMethodTable.Free(object);
	return 0;
}

} // namespace

TestClass::TestClass(Int instanceSize) : _instanceSize(instanceSize)
{
	// The blocks after the header are not covered by the union's initialiser.
	memset(_mtable._bytes, 0, sizeof(_mtable._bytes));
	_mtable._table._class = GetRecord();
	_mtable._table._size = MTABLE_SIZE;
}

TestClassInterface::TestClassInterface() : _savedClassInterface(classInterfaceTable), _savedSystem(systemMethodTable)
{
	current = this;
	classInterfaceTable.CreatePointer = &CreatePointer;
	classInterfaceTable.CopyInstance = &CopyInstance;
	classInterfaceTable.FreeInstance = &FreeInstance;
	classInterfaceTable.DestructInstance = &DestructInstance;
	systemMethodTable.FreeObject = &FreeObject;
}

TestClassInterface::~TestClassInterface()
{
	classInterfaceTable = _savedClassInterface;
	// Only this slot is put back, so changes another double made to the rest of the system table
	// stay.
	systemMethodTable.FreeObject = _savedSystem.FreeObject;
	current = nullptr;
}

ErrorMarker TestClassInterface::GetOutOfMemoryMarker()
{
	return &outOfMemorySlot;
}

} // namespace tarvo::testkit
