// Error objects on doubles of the class machinery: classes whose method table
// holds the error component's operations (at the data-less ObjectImpl's
// self-pointer word, as the real layout puts it), a test machine class bound
// as the local machine, a SourceLocation type and a recording serialization
// stream; the String layer and the '@' formatter are real.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "strings/conversionfixture.h"
#include "errors/locationtypedouble.h"
#include "implementation/errors/aggregatederror.h"
#include "implementation/errors/errorkinds.h"
#include "implementation/errors/errorobject.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/datatype.h"
#include "tarvo/datatypedeclarations.h"
#include "tarvo/formatstatement.h"
#include "tarvo/id.h"

namespace tarvo::testing
{

// Offsets of the interface blocks in the doubles' method tables.
struct BlockOffsets
{
	static constexpr Int ERROR = testkit::RecordingErrorClass::ERROR_BLOCK_OFFSET;
	// Byte offsets into a method table; the fixture stores them as the values of the interface
	// declarations. The blocks must not overlap: the 104 bytes that the aggregated class saves
	// from here end at 3504, before the machine block at 3520.
	static constexpr Int OBJECT = 3400;
	static constexpr Int MACHINE = 3520;
	static constexpr Int SERIALIZE = 3664;
	static constexpr Int EXTRA = 3760;
};

// Writes one entry of an interface block. The entries start after one leading UInt, whose first
// byte is set to 1. The offset selects the part of the object the method works on: 8 for the error
// component's data, 0 for functions that take the object from its first word.
inline void SetMethod(UInt8* block, Int method, MethodSlot function, Int offset)
{
	*block = 1;
	reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[method] = {function, offset};
}

template <typename F>
MethodSlot Slot(F function)
{
	// Erases the signature, so the compiler no longer checks it. A function stored under the wrong
	// method number would still compile and then be called with the wrong arguments.
	return reinterpret_cast<MethodSlot>(function);
}

// An error class: ObjectImpl and the error component at offset 8, plus an
// optional component of a kind with data after it.
class ErrorClassDouble : public testkit::TestClass
{
public:
	// The component starts right behind the method table pointer in the object's first word.
	static constexpr Int ERROR_OFFSET = 8;

	// The instance size covers the method table pointer, the error data and the data of the
	// optional extra component. The constructor fills the Object and Error blocks of the class's
	// own table and then describes the components at their offsets.
	ErrorClassDouble(const char* id, const ComponentDescriptor* extra = nullptr, Int extraSize = 0)
		: TestClass(ERROR_OFFSET + Int(sizeof(ErrorObjectData)) + extraSize), _id(id)
	{
		UInt8* object = GetBlock(BlockOffsets::OBJECT);
		SetMethod(object, ObjectMethods::TO_STRING, Slot(&ErrorObjectImpl::ToString), ERROR_OFFSET);
		SetMethod(object, ObjectMethods::IS_EQUAL, Slot(&ErrorObjectImpl::IsEqual), ERROR_OFFSET);
		SetMethod(object, ObjectMethods::GET_HASH_CODE, Slot(&ErrorObjectImpl::GetHashCode), ERROR_OFFSET);
		UInt8* error = GetBlock(BlockOffsets::ERROR);
		// The position in this array becomes the method number, so the order has to follow the
		// numbering of the error interface. Swapping two entries would silently send calls to the
		// wrong function.
		const MethodSlot methods[] = {Slot(&ErrorObjectImpl::GetLocation), Slot(&ErrorObjectImpl::SetLocation),
			Slot(&ErrorObjectImpl::GetStackTrace), Slot(&ErrorObjectImpl::SetStackTrace), Slot(&ErrorObjectImpl::GetMessage),
			Slot(&ErrorObjectImpl::SetMessage), Slot(&ErrorObjectImpl::GetCause), Slot(&ErrorObjectImpl::SetCause),
			Slot(&ErrorObjectImpl::GetMachine), Slot(&ErrorObjectImpl::SetMachine), Slot(&ErrorObjectImpl::PrivateGetCode),
			Slot(&ErrorObjectImpl::PrivateSetCode)};
		for (Int i = 0; i < Int(std::size(methods)); ++i)
			SetMethod(error, i, methods[i], ERROR_OFFSET);
		_infos[0] = {&errorObjectComponent, Int32(ERROR_OFFSET), 1, 0, 0, nullptr, nullptr};
		if (extra)
			_infos[1] = {extra, Int32(ERROR_OFFSET + Int(sizeof(ErrorObjectData))), 2, 0, 0, nullptr, nullptr};
		_extra = extra;
		// The table points into this object's own _infos array, so the class double has to stay at
		// its address for as long as errors of it exist.
		GetMTable()->_interfaceTable[errorObjectComponent._interfaceTableIndex] = &_infos[0];
	}

	const Id _id;
	const ComponentDescriptor* _extra = nullptr;
	ComponentInfo _infos[3]{};
	// Called for the extra component's data after the error component's.
	void (*_constructExtra)(void* data) = nullptr;
	// Runs before the error component's own destruction, the reverse of the order of construction.
	void (*_destructExtra)(void* data) = nullptr;
	// Optional, and called once the error component was copied without an error. The offset is
	// that of the extra component.
	ErrorMarker (*_copyExtra)(void* destination, const void* source, Int offset) = nullptr;

	// Returns null for an object whose class is another kind of TestClass. The replaced class
	// functions use this to tell their own errors from the objects they pass on.
	static ErrorClassDouble* Of(const void* object) { return dynamic_cast<ErrorClassDouble*>(TestClass::Of(object)); }
};

// The aggregated kind: its component after the error component, overriding
// GetMessage, IsEqual and GetHashCode, with the Object block it replaced saved.
class AggregatedClassDouble : public ErrorClassDouble
{
public:
	// Directly behind the error data, the same place that CreatePointer reaches as data + 1.
	static constexpr Int LIST_OFFSET = ERROR_OFFSET + Int(sizeof(ErrorObjectData));

	AggregatedClassDouble()
		: ErrorClassDouble("net.tarvo.test.AggregatedErrorImpl", &aggregatedErrorComponent, Int(sizeof(AggregatedErrorData)))
	{
		// Saved before the overrides are written below. Taken later, the copy would hold the
		// aggregated methods themselves instead of the error component's, and the way back to
		// those would be lost.
		memcpy(_saved, GetBlock(BlockOffsets::OBJECT), sizeof(_saved));
		_infos[1]._superMTable = _saved;
		// Two of the three entries are replaced; ToString stays the error component's and still
		// works at its offset.
		UInt8* object = GetBlock(BlockOffsets::OBJECT);
		SetMethod(object, ObjectMethods::IS_EQUAL, Slot(&AggregatedErrorImpl::IsEqual), LIST_OFFSET);
		SetMethod(object, ObjectMethods::GET_HASH_CODE, Slot(&AggregatedErrorImpl::GetHashCode), LIST_OFFSET);
		SetMethod(GetBlock(BlockOffsets::ERROR), ErrorInterface::GET_MESSAGE, Slot(&AggregatedErrorImpl::GetMessage), LIST_OFFSET);
		UInt8* list = GetBlock(BlockOffsets::EXTRA);
		// Methods 0 to 3 of the list interface, in the block that the fixture assigns to it.
		SetMethod(list, 0, Slot(&AggregatedErrorImpl::AddError), LIST_OFFSET);
		SetMethod(list, 1, Slot(&AggregatedErrorImpl::AddErrorMove), LIST_OFFSET);
		SetMethod(list, 2, Slot(&AggregatedErrorImpl::GetCount), LIST_OFFSET);
		SetMethod(list, 3, Slot(&AggregatedErrorImpl::GetError), LIST_OFFSET);
		_constructExtra = &AggregatedErrorImpl::Construct;
		_destructExtra = &AggregatedErrorImpl::Destruct;
		_copyExtra = &AggregatedErrorImpl::Copy;
	}

private:
	UInt8 _saved[104]{};
};

// A machine object that answers ToString with its name.
class MachineClassDouble : public testkit::TestClass
{
public:
	MachineClassDouble() : TestClass(16)
	{
		// ToString sits at number 5 in the machine block. Offset 0 hands the function the object
		// from its first word, which it needs to reach the name.
		SetMethod(GetBlock(BlockOffsets::MACHINE), 5, Slot(&MachineText), 0);
	}

	// An object in static storage that no release frees.
	MachineObject* MakeMachine(const char* name)
	{
		// Allocated one by one, so that the vector may grow without moving machines that errors
		// already point to.
		auto block = std::make_unique<Block>();
		// With the immortal count, taking and releasing references does not end the object's life;
		// the vector owns it. Tests can therefore create machines without releasing them.
		block->_header._countWord = CountedBlockHeader::IMMORTAL_COUNT;
		block->_mtable = GetMTable();
		block->_name = name;
		_machines.push_back(std::move(block));
		// The object pointer leads to the method table word, with the count header in front of it
		// as in an ordinary counted block.
		return reinterpret_cast<MachineObject*>(&_machines.back()->_mtable);
	}

private:
	struct Block
	{
		CountedBlockHeader _header{};
		const MTable* _mtable = nullptr;
		const char* _name = nullptr;
	};

	static String*& MachineText(void* self, String*& out, const FormatStatement* const*)
	{
		// Word 0 is the method table pointer and word 1 the name, so the order of these two
		// members in Block matters here. The name is not copied and has to outlive the machine.
		const char* name = static_cast<const char* const*>(self)[1];
		out = ConversionFixture::MakeText(name);
		return out;
	}

	std::vector<std::unique_ptr<Block>> _machines;
};

// The arguments of one DescribeElement call. The name is copied, while the type and operations are
// kept as bare pointers for comparing identities.
struct DescribedMember
{
	std::string _name;
	const DataType* _type;
	Int _position;
	const void* _elementOperations;
	UInt32 _flags;
};

// A "tarvo.DataSerializeInterface#1" object that records DescribeElement and
// fails the member whose number is given.
class RecordingStream : public testkit::TestClass
{
public:
	RecordingStream() : TestClass(16)
	{
		SetMethod(GetBlock(BlockOffsets::SERIALIZE), 1, Slot(&DescribeElement), 0);
		// The object handed to the code under test is two words, the table for dispatch and a
		// pointer back to this recorder, which the static callback needs to find it.
		_object._mtable = GetMTable();
		_object._stream = this;
	}

	void* Object() { return &_object; }

	std::vector<DescribedMember> _members;
	// Compared with the zero-based number of the member just recorded, so -1 matches none and the
	// stream accepts everything.
	Int _failAt = -1;
	ErrorMarker _failure = nullptr;

private:
	struct StreamObject
	{
		const MTable* _mtable;
		RecordingStream* _stream;
	};

	static ErrorMarker DescribeElement(void* self, const Char* name, const DataType* type, Int position, const void* operations,
		UInt32 flags, UInt zero1, UInt zero2)
	{
		RecordingStream* stream = static_cast<StreamObject*>(self)->_stream;
		EXPECT_EQ(zero1, 0u);
		EXPECT_EQ(zero2, 0u);
		// Recorded before the failure is decided, so the failing member is counted too: _failAt =
		// 1 leaves two entries.
		stream->_members.push_back({name, type, position, operations, flags});
		return Int(stream->_members.size()) - 1 == stream->_failAt ? stream->_failure : nullptr;
	}

	StreamObject _object{};
};

// Points the global tables and declarations at the class doubles for one test and puts them back
// afterwards. New goes through the replaced CreatePointer, and MakeObjectWritable and the releases
// reach the other replacements through the same table. This state is shared by the whole process,
// so two such fixtures must not be active at once.
class ErrorObjectFixture : public ConversionFixture
{
protected:
	ErrorObjectFixture()
		: _savedClassInterface(classInterfaceTable), _savedObjectOffset(objectDeclaration._value),
		  _savedErrorOffset(errorInterfaceDeclaration._value), _savedMachineOffset(machineInterfaceDeclaration._value),
		  _savedSerializeOffset(dataSerializeInterfaceDeclaration._value),
		  _savedAggregatedOffset(aggregatedErrorInterfaceDeclaration._value), _savedStackTrace(stackTraceTable),
		  _savedMachines(machinesInterfaceTable), _savedCapture(ErrorObjectImpl::SetCaptureFunction(nullptr)),
		  _savedBacktrace(g_errorBacktrace)
	{
		// Setting a capture function returns the one before it, so the initialiser list passed
		// null just to read it. This puts it back at once, leaving the real capture active until a
		// test installs its own.
		ErrorObjectImpl::SetCaptureFunction(_savedCapture);
		objectDeclaration._value = reinterpret_cast<void*>(BlockOffsets::OBJECT);
		errorInterfaceDeclaration._value = reinterpret_cast<void*>(BlockOffsets::ERROR);
		machineInterfaceDeclaration._value = reinterpret_cast<void*>(BlockOffsets::MACHINE);
		dataSerializeInterfaceDeclaration._value = reinterpret_cast<void*>(BlockOffsets::SERIALIZE);
		aggregatedErrorInterfaceDeclaration._value = reinterpret_cast<void*>(BlockOffsets::EXTRA);
		// Taken before the entries are replaced. The replacements pass objects of other classes to
		// this copy; taken afterwards, it would lead them back to themselves.
		previous = classInterfaceTable;
		classInterfaceTable.CreatePointer = &CreatePointer;
		classInterfaceTable.CopyInstance = &CopyInstance;
		classInterfaceTable.FreeInstance = &FreeInstance;
		classInterfaceTable.DestructInstance = &DestructInstance;
		classInterfaceTable.GetId = &ClassId;
	}

	~ErrorObjectFixture() override
	{
		// Restores the binding's flags and definition, which the table copies below do not cover.
		UnbindLocalMachine();
		g_errorBacktrace = _savedBacktrace;
		ErrorObjectImpl::SetCaptureFunction(_savedCapture);
		machinesInterfaceTable = _savedMachines;
		stackTraceTable = _savedStackTrace;
		// The thread's errors go while the classes are still there.
		_handOver.reset();
		classInterfaceTable = _savedClassInterface;
		objectDeclaration._value = _savedObjectOffset;
		errorInterfaceDeclaration._value = _savedErrorOffset;
		machineInterfaceDeclaration._value = _savedMachineOffset;
		dataSerializeInterfaceDeclaration._value = _savedSerializeOffset;
		aggregatedErrorInterfaceDeclaration._value = _savedAggregatedOffset;
	}

	// A new error of the class with one reference.
	static ErrorInterface* New(ErrorClassDouble& errorClass)
	{
		// A created object comes without a reference, so the one added below is the caller's. When
		// creation fails the result is null, with no reference to release.
		const CreatedObject created = classInterfaceTable.CreatePointer(errorClass.GetRecord());
		if (!created._object)
			return nullptr;
		AddReference(created._object);
		return static_cast<ErrorInterface*>(created._object);
	}

	static ErrorObjectData* DataOf(const ErrorInterface* error) { return FindErrorObjectData(error); }

	static void Release(ErrorInterface*& error)
	{
		ReleaseHeldObject(reinterpret_cast<void**>(&error));
	}

	static void SetMessageText(ErrorInterface* error, const std::string& text)
	{
		// The error keeps a reference of its own, so the local one is dropped straight away.
		// Without that, the reference counts in the tests would be one too high.
		String* message = MakeText(text);
		error->SetMessage(message);
		ReleaseStringRef(message);
	}

	// A statement whose "Error" entry (or the empty key's) holds the options.
	static FormatStatement* MakeOptions(const char* options, const char* key = "Error")
	{
		FormatStatement* statement = nullptr;
		FormatStatement::Create(statement);
		CString* value = cstringInterfaceTable.Create(TARVO_SOURCE_LOCATION);
		// The new value needs a holder while it is filled and stored. The release further down
		// gives up this reference once the statement has the value.
		AddReference(value);
		cstringInterfaceTable.SetChars(value, options, Int(strlen(options)));
		EXPECT_EQ(FormatStatement::Set(statement, key, value), nullptr);
		ReleaseCStringRef(value);
		return statement;
	}

	// The error's text; options null: no format statement.
	static std::string Text(ErrorInterface* error, const char* options = nullptr, const char* key = "Error")
	{
		// The statement exists just for this call and is freed after formatting. With options null
		// no statement is passed at all, which is a case of its own for the text form.
		FormatStatement* statement = options ? MakeOptions(options, key) : nullptr;
		String* text = nullptr;
		errorobject::ObjectToString(text, error, options ? &statement : nullptr);
		if (statement)
			FormatStatement::Free(statement);
		return Take(text);
	}

	// Makes the machines interface count as initialised and lets it answer with the given machine.
	// Call it at most once per test: a second call would save the already changed flags and
	// definition as the ones to restore.
	void BindLocalMachine(MachineObject* local)
	{
		localMachine = local;
		_savedBindingFlags = machinesInterfaceBinding._flags;
		_savedBindingDefinition = machinesInterfaceBinding._definition;
		_machinesDefinition._flags = ENTITYSTATE::INITIALIZED;
		machinesInterfaceBinding._definition = &_machinesDefinition;
		machinesInterfaceBinding._flags |= ENTITYSTATE::INITIALIZED;
		// Stored as a plain function pointer, so it reads the static localMachine. It adds a
		// reference for the caller.
		machinesInterfaceTable.GetLocalMachine = [] {
			if (localMachine)
				AddReference(localMachine);
			return localMachine;
		};
		_machinesBound = true;
	}

	void UnbindLocalMachine()
	{
		// The destructor calls this for every test, also for those that bound no machine and so
		// have nothing saved.
		if (!_machinesBound)
			return;
		machinesInterfaceBinding._flags = _savedBindingFlags;
		machinesInterfaceBinding._definition = _savedBindingDefinition;
		localMachine = nullptr;
		_machinesBound = false;
	}

	// The text form shortens these ids, here to OutOfMemoryError. _errnoClass lies outside the
	// net.tarvo.error. prefix, so its text keeps the package part.
	ErrorClassDouble _outOfMemoryClass{"net.tarvo.error.OutOfMemoryErrorImpl"};
	ErrorClassDouble _illegalArgumentClass{"net.tarvo.error.IllegalArgumentErrorImpl"};
	ErrorClassDouble _nullptrClass{"net.tarvo.error.NullptrErrorImpl"};
	ErrorClassDouble _unknownClass{"net.tarvo.error.UnknownErrorImpl"};
	ErrorClassDouble _unsupportedOperationClass{"net.tarvo.error.UnsupportedOperationErrorImpl"};
	ErrorClassDouble _errnoClass{"net.tarvo.test.ErrnoErrorImpl"};
	MachineClassDouble _machineClass;

private:
	static CreatedObject CreatePointer(ClassImpl* record)
	{
		// A class record is the start of a TestClass here. The cast gives null for classes that
		// are not error doubles, and those go to the saved function.
		auto* errorClass = dynamic_cast<ErrorClassDouble*>(reinterpret_cast<testkit::TestClass*>(record));
		if (!errorClass)
			return previous.CreatePointer(record);
		// The block comes back zeroed, so whatever the construction below leaves alone starts as
		// null or 0.
		void* object = systemMethodTable.AllocClear(errorClass->GetInstanceSize(), TARVO_SOURCE_LOCATION);
		if (!object)
			return {testkit::TestClassInterface::GetOutOfMemoryMarker(), nullptr};
		*static_cast<const MTable**>(object) = errorClass->GetMTable();
		auto* data = reinterpret_cast<ErrorObjectData*>(static_cast<char*>(object) + ErrorClassDouble::ERROR_OFFSET);
		// The error component is constructed before the extra one that lies behind it.
		ErrorObjectImpl::Construct(data);
		if (errorClass->_constructExtra)
			errorClass->_constructExtra(data + 1);
		// The component finds its way back to the whole object through this pointer. It is set
		// after Construct, so nothing done there can overwrite it.
		data->_object = object;
		// The extra component's data begins with the same pointer back to the object, so its first
		// word must be reserved for it.
		if (errorClass->_extra)
			*reinterpret_cast<void**>(data + 1) = object;
		++errorClass->_created;
		return {nullptr, object};
	}

	static ErrorMarker CopyInstance(const void* source, void* destination)
	{
		ErrorClassDouble* errorClass = ErrorClassDouble::Of(source);
		if (!errorClass)
			return previous.CopyInstance(source, destination);
		// Counts attempts: a copy that fails below is included.
		++errorClass->_copied;
		// The error component goes first, and its failure ends the copy before the extra component
		// is touched.
		if (const ErrorMarker error = ErrorObjectImpl::Copy(destination, source, ErrorClassDouble::ERROR_OFFSET))
			return error;
		if (errorClass->_copyExtra)
			return errorClass->_copyExtra(destination, source, ErrorClassDouble::ERROR_OFFSET + Int(sizeof(ErrorObjectData)));
		return nullptr;
	}

	// Ends the components without freeing memory, which lets FreeInstance and DestructInstance
	// share it. The extra component goes first, as it was constructed last.
	static void Destroy(void* object)
	{
		ErrorClassDouble* errorClass = ErrorClassDouble::Of(object);
		if (!errorClass)
			return;
		auto* data = reinterpret_cast<ErrorObjectData*>(static_cast<char*>(object) + ErrorClassDouble::ERROR_OFFSET);
		if (errorClass->_destructExtra)
			errorClass->_destructExtra(data + 1);
		ErrorObjectImpl::Destruct(data);
	}

	static void FreeInstance(void* object)
	{
		if (!ErrorClassDouble::Of(object))
			return previous.FreeInstance(object);
		Destroy(object);
		// The class is found through the object's own first word, so the counter has to be raised
		// before the memory is freed.
		++testkit::TestClass::Of(object)->_freedInstances;
		systemMethodTable.Free(object);
	}

	static void DestructInstance(void* object)
	{
		if (!ErrorClassDouble::Of(object))
			return previous.DestructInstance(object);
		// The components end but the memory stays with the caller; this is the difference from
		// FreeInstance.
		Destroy(object);
		++testkit::TestClass::Of(object)->_destructed;
	}

	// The record must belong to an ErrorClassDouble, since this replacement does not pass other
	// classes on to the saved table.
	static const Id& ClassId(const ClassImpl* record)
	{
		return dynamic_cast<const ErrorClassDouble*>(reinterpret_cast<const testkit::TestClass*>(record))->_id;
	}

	// Static, like the saved table below, because the functions placed in the global tables have
	// no fixture object to reach it through.
	static inline MachineObject* localMachine = nullptr;
	static inline ClassInterfaceTable previous{};

	ClassInterfaceTable _savedClassInterface;
	void* _savedObjectOffset;
	void* _savedErrorOffset;
	void* _savedMachineOffset;
	void* _savedSerializeOffset;
	void* _savedAggregatedOffset;
	StackTraceTable _savedStackTrace;
	MachinesInterfaceTable _savedMachines;
	ErrorObjectImpl::CaptureFunction _savedCapture;
	Bool _savedBacktrace;
	LocationTypeDouble _locationType;
	EntityBase _machinesDefinition{};
	UInt32 _savedBindingFlags = 0;
	EntityBase* _savedBindingDefinition = nullptr;
	Bool _machinesBound = false;
};

} // namespace tarvo::testing
