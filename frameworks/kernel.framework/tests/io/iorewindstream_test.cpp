// The rewindable input stream on the real object model, over a counting
// source of 100 bytes (byte i holds i) that can fail a chosen read: the
// positions a seek may reach, what is read again without the source, and
// failures that lose no bytes.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "implementation/io/iobases.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/objectmodel/entityregistry.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/objectdefinition.h"
#include "tarvo/testkit/testmodulebuilder.h"
#include "tarvo/wrappedstream.h"

namespace tarvo
{
namespace
{

// Positions run from 0 to 99 and fit into a byte, so the value of a byte tells where in the source
// it came from.
constexpr Int SOURCE_SIZE = 100;

// The data of one source object. Tests hold a pointer to it, to watch the counters and to choose
// the read that fails.
struct CountingSourceData
{
	void* _self;
	// Moved by reads and skips. There is no seek that could move it back.
	Int _position;
	// Counts the calls, including one that fails and one at the end that gives no bytes.
	Int _reads;
	// The read with this number (from 1) fails; -1: none.
	Int _failingRead;
	Int _closes;
};

struct CountingSourceModule
{
	ComponentDefinition _component;
	ClassDefinition _class;
};

// Set by RegisterCountingSource and read by NewSource, so no source can be made before the
// registration has run.
CountingSourceModule* countingModule = nullptr;

CountingSourceData* SourceOf(void* data)
{
	return static_cast<CountingSourceData*>(data);
}

void ConstructSource(void* data)
{
	// Built in memory the caller provides. The counter is raised before it is compared, so it
	// starts at 1 and the -1 never matches.
	new (data) CountingSourceData{nullptr, 0, 0, -1, 0};
}

Result<Int> SourceLength(void*)
{
	return {nullptr, SOURCE_SIZE};
}

Result<Int> SourcePosition(void* data)
{
	return {nullptr, SourceOf(data)->_position};
}

ErrorMarker SourceClose(void* data)
{
	++SourceOf(data)->_closes;
	return nullptr;
}

Bool SourceSeekSupported(void*)
{
	// The source can't go back, so whatever a rewind stream delivers twice must come from bytes it
	// kept.
	return false;
}

Result<Int> SourceAvailable(void* data)
{
	return {nullptr, SOURCE_SIZE - SourceOf(data)->_position};
}

Result<Int> SourceRead(void* data, void* buffer, Int count)
{
	CountingSourceData* self = SourceOf(data);
	// The failure returns before the position moves, so the source loses no bytes. The number
	// matches a single call, so the next read works again.
	if (++self->_reads == self->_failingRead)
		return {CreateErrorAtLocation(TARVO_SOURCE_LOCATION, ERRORKIND::ILLEGAL_STATE), 0};
	// Near the end the count is cut to what is left: at 95 a read of 10 gives 5, and at 100 it
	// gives 0 without an error.
	const Int n = std::min(count, SOURCE_SIZE - self->_position);
	for (Int i = 0; i < n; ++i)
		static_cast<UChar*>(buffer)[i] = UChar(self->_position + i);
	self->_position += n;
	return {nullptr, n};
}

ErrorMarker SourceSkip(void* data, Int distance)
{
	SourceOf(data)->_position += distance;
	return nullptr;
}

// The place in the array decides which method an entry implements, and AsMethodSlot hides the
// function types, so a wrong order would compile. The last two slots get no function from this
// component.
const MethodSlot sourceBaseSlots[] = {AsMethodSlot(&SourceLength), AsMethodSlot(&SourcePosition), AsMethodSlot(&SourceClose),
	AsMethodSlot(&SourceSeekSupported), nullptr, nullptr};
const MethodSlot sourceInputSlots[] = {AsMethodSlot(&SourceAvailable), AsMethodSlot(&SourceRead), AsMethodSlot(&SourceSkip)};
const ComponentMethods sourceBlocks[] = {
	{&baseStreamInterfaceDeclaration, sourceBaseSlots, Int(std::size(sourceBaseSlots))},
	{&inputStreamInterfaceDeclaration, sourceInputSlots, Int(std::size(sourceInputSlots))},
};
const ObjectInterfaceDeclaration* const sourceInterfaces[] = {&baseStreamInterfaceDeclaration, &inputStreamInterfaceDeclaration};

// Registers the source as a component and a class over it. The unit and the base declaration must
// exist before the definitions that point to them, and the module is registered last, when its
// record is filled.
void RegisterCountingSource(initializationtest::InitializationFixture& fixture, testkit::TestModuleBuilder& builder)
{
	ModuleEntity& module = fixture.Module("test.rewind");
	TranslationUnitEntity& unit = builder.AddUnit(module, "countingsource.cpp");
	CountingSourceModule& m = builder.Record<CountingSourceModule>();
	countingModule = &m;
	auto* base = &static_cast<ObjectDeclaration&>(builder.Declare(unit, EntityBase::KIND::OBJECT, INPUT_STREAM_BASE_CLASS_ID));
	DefineKernelComponent(m._component, "test.rewind.CountingSource", &unit, {&ConstructSource, nullptr, nullptr, nullptr, nullptr},
		Int(sizeof(CountingSourceData)), Int(alignof(CountingSourceData)), sourceInterfaces, sourceBlocks, 2, 2);
	DefineClass(m._class, "test.rewind.CountingSource", &unit, CLASSKIND::CLASS, &m._component, base);
	EXPECT_TRUE(RegisterModule(&module));
}

using W = WrappedStreamMethods;

// Tests the rewind stream from outside: a source is made with NewSource, Wrap puts the rewind
// stream over it, and the steps compare bytes, positions and the source's own counters. Both
// helpers store their object in _objects, which owns it until the fixture goes, so the data
// pointer of a source stays valid for the whole test.
class RewindStreamTest : public initializationtest::ObjectModelFixture
{
protected:
	RewindStreamTest() : ObjectModelFixture(&RegisterCountingSource) {}

	~RewindStreamTest() override
	{
		for (void* object : _objects)
			ReleaseObjectRef(object);
	}

	static void* DefinedObject(const char* id)
	{
		auto* definition = static_cast<ObjectDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(id)));
		// A definition can be missing or have no provider yet; both give null here. Otherwise the
		// object is read out of the provider's slot without adding a reference.
		if (!definition || !definition->_provider)
			return nullptr;
		return *definition->_provider->_getSlot(definition->_storage);
	}

	// A new counting source; the test keeps a reference.
	InputStreamInterface* NewSource(CountingSourceData*& data)
	{
		const Result<void*> made = NewObjectOf(countingModule->_class._class);
		EXPECT_EQ(made._error, nullptr);
		_objects.push_back(made._value);
		// Points into the object itself, so it is valid as long as the reference stored above.
		data = TryFindComponentData<CountingSourceData>(made._value, &countingModule->_component);
		return static_cast<InputStreamInterface*>(made._value);
	}

	// A rewind stream over the source through the factory; the test keeps a reference.
	InputStreamInterface* Wrap(InputStreamInterface* source)
	{
		Result<InputStreamInterface*> made{nullptr, nullptr};
		WrappedInputStreamFromStreamFactory::Create(made,
			static_cast<const FactoryObject*>(DefinedObject("tarvo.WrappedInputStreamInterface.FromStream")), source);
		EXPECT_EQ(made._error, nullptr);
		// A failed creation stores nothing, so the destructor has no null to release.
		if (made._value)
			_objects.push_back(made._value);
		return made._value;
	}

	// A null stream is accepted and detaches the wrapped one.
	static ErrorMarker SetStream(void* rewind, BaseStreamInterface* stream)
	{
		return CallObjectFunction<W::SetStreamMethod>(rewind, wrappedStreamInterfaceDeclaration, W::SET_STREAM, PrivateGetNullReturnError(0), stream);
	}

	// The returned stream carries a reference of its own, which the caller must release.
	static BaseStreamInterface* GetStream(void* rewind)
	{
		return CallObjectFunction<W::GetStreamMethod, BaseStreamInterface*>(rewind, wrappedStreamInterfaceDeclaration, W::GET_STREAM, nullptr);
	}

	// The bytes a read gave as their values, "" for none.
	static std::string Read(InputStreamInterface* stream, Int count, ErrorMarker* error = nullptr)
	{
		// One byte more than asked, because an empty vector may have a null data pointer and a
		// read of 0 bytes should still get a real buffer.
		std::vector<UChar> buffer(size_t(count) + 1);
		const Result<Int> read = stream->ReadEOS(buffer.data(), count);
		if (error)
			*error = read._error;
		std::string values;
		// On an error the count is 0 in these tests, which leaves the text empty.
		for (Int i = 0; i < read._value; ++i)
			values += (i ? "," : "") + std::to_string(int(buffer[size_t(i)]));
		return values;
	}

	// The text Read should give: Range(6, 3) is "6,7,8", and a count of 0 gives "", as a read
	// without bytes does.
	static std::string Range(Int first, Int count)
	{
		std::string values;
		for (Int i = 0; i < count; ++i)
			values += (i ? "," : "") + std::to_string(first + i);
		return values;
	}

	void SeeksReachTheLatestReadAndNoFurther();
	void AFailedWrappedReadLosesNothing();
	void KeepingBytesWithoutMemoryStillDeliversThem();
	void WithoutAWrappedStreamOnlyKeptBytesServe();
	void TheLastReleaseClosesTheWrappedStream();
	void CopyingIsRefused();
	void TheWrappedStreamClassIsOnlyABase();

	std::vector<void*> _objects;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(RewindStreamTest, RewindableInputStream)
{
	SeeksReachTheLatestReadAndNoFurther();
	AFailedWrappedReadLosesNothing();
	KeepingBytesWithoutMemoryStillDeliversThem();
	WithoutAWrappedStreamOnlyKeptBytesServe();
	TheLastReleaseClosesTheWrappedStream();
	CopyingIsRefused();
	TheWrappedStreamClassIsOnlyABase();
}

void RewindStreamTest::SeeksReachTheLatestReadAndNoFurther()
{
	enum OP
	{
		READ,
		SEEK,
		SEEK_FAILS,
		SKIP,
		POSITION,
		AVAILABLE,
		READS
	};
	struct Step
	{
		OP _op;
		// The count to ask for, the position, the distance or the expected number, depending on
		// the operation.
		Int _value;
		// READ: the first value read and the count of bytes read.
		Int _first = 0;
		Int _count = 0;
	};
	// A seek may go back to the start of the latest read that used the source and forward to the
	// source's position. After reading 10 bytes, seeking to 6 and reading 8, the four kept bytes 6
	// to 9 and four new ones are delivered; 6 is reachable afterwards and 5 is not. A skip counts
	// from the source's position: 10 + 5 gives 15, although the stream stood at 7. In the last
	// case the source is asked again at its end, hence three reads.
	const struct
	{
		const char* _name;
		std::vector<Step> _steps;
	} cases[] = {
		{"read again", {{READ, 10, 0, 10}, {SEEK, 0}, {READ, 10, 0, 10}, {READS, 1}, {POSITION, 10}}},
		{"kept and new bytes", {{READ, 10, 0, 10}, {SEEK, 6}, {READ, 8, 6, 8}, {READS, 2}, {SEEK, 6}, {SEEK_FAILS, 5}, {POSITION, 6}}},
		{"the bounds", {{SEEK_FAILS, -1}, {SEEK_FAILS, 1}, {READ, 10, 0, 10}, {SEEK, 10}, {READ, 2, 10, 2}, {SEEK_FAILS, 9}, {SEEK_FAILS, 13},
						   {SEEK, 12}, {POSITION, 12}}},
		{"two wrapped reads", {{READ, 5, 0, 5}, {READ, 5, 5, 5}, {SEEK_FAILS, 4}, {SEEK, 5}, {READ, 5, 5, 5}, {READS, 2}}},
		{"available", {{READ, 10, 0, 10}, {SEEK, 4}, {AVAILABLE, 96}, {POSITION, 4}}},
		{"a read of nothing", {{READ, 0, 0, 0}, {READS, 0}, {READ, 3, 0, 3}, {SEEK, 0}, {READ, 0, 0, 0}, {READ, 3, 0, 3}, {READS, 1}}},
		{"part of the kept bytes", {{READ, 10, 0, 10}, {SEEK, 2}, {READ, 3, 2, 3}, {POSITION, 5}, {SEEK, 2}, {READ, 8, 2, 8}, {READS, 1}}},
		{"skip behind the wrapped position", {{READ, 10, 0, 10}, {SEEK, 7}, {SKIP, 5}, {POSITION, 15}, {READ, 1, 15, 1}, {SEEK_FAILS, 14}}},
		{"kept bytes at the end", {{READ, 100, 0, 100}, {SEEK, 95}, {READ, 10, 95, 5}, {SEEK, 95}, {READ, 10, 95, 5}, {READS, 3}}},
	};
	for (const auto& c : cases)
	{
		CountingSourceData* source = nullptr;
		InputStreamInterface* stream = Wrap(NewSource(source));
		ASSERT_NE(stream, nullptr);
		EXPECT_TRUE(stream->SeekSupported());
		for (const Step& s : c._steps)
		{
			const std::string name = std::string(c._name) + " " + std::to_string(int(s._op)) + " " + std::to_string(s._value);
			switch (s._op)
			{
			case READ:
				EXPECT_EQ(Read(stream, s._value), Range(s._first, s._count)) << name;
				break;
			case SEEK:
				EXPECT_EQ(stream->Seek(s._value), nullptr) << name;
				break;
			case SEEK_FAILS:
			{
				// Taken before the refused seek, to show that it leaves the position alone.
				const Result<Int> before = stream->GetPosition();
				const ErrorMarker error = stream->Seek(s._value);
				EXPECT_TRUE(IsErrorOf(error, illegalArgumentErrorInterfaceDeclaration)) << name;
				EXPECT_EQ(error && *error ? TakeUtf8((*error)->GetMessage()) : "", "Seek out of range IoRewindInputStream.") << name;
				EXPECT_EQ(stream->GetPosition()._value, before._value) << name;
				break;
			}
			case SKIP:
				EXPECT_EQ(stream->Skip(s._value), nullptr) << name;
				break;
			case POSITION:
				EXPECT_EQ(stream->GetPosition()._value, s._value) << name;
				break;
			case AVAILABLE:
				// The bytes still kept count as well: at 4 of 10 read ones, 6 kept and 90 in the
				// source make 96.
				EXPECT_EQ(stream->BytesAvailable()._value, s._value) << name;
				break;
			case READS:
				// Shows where the bytes came from: a read served from kept bytes leaves this
				// number unchanged.
				EXPECT_EQ(source->_reads, s._value) << name;
				break;
			}
		}
		EXPECT_EQ(stream->GetStreamLength()._value, SOURCE_SIZE) << c._name;
	}
}

void RewindStreamTest::AFailedWrappedReadLosesNothing()
{
	CountingSourceData* source = nullptr;
	InputStreamInterface* stream = Wrap(NewSource(source));
	EXPECT_EQ(Read(stream, 10), Range(0, 10));
	ASSERT_EQ(stream->Seek(6), nullptr);
	// The source has been read once, so the next call to it fails. The read of 8 from position 6
	// has 4 bytes kept and needs that call for the other 4.
	source->_failingRead = 2;
	ErrorMarker error = nullptr;
	// No part of the read is delivered, not even the 4 bytes at hand; otherwise the caller would
	// have to sort out an error that comes with data.
	EXPECT_EQ(Read(stream, 8, &error), "");
	EXPECT_TRUE(IsErrorOf(error, illegalStateErrorInterfaceDeclaration)) << "the wrapped error comes back";
	EXPECT_EQ(stream->GetPosition()._value, 6) << "the kept bytes were not consumed";
	EXPECT_EQ(Read(stream, 8), Range(6, 8)) << "a retry delivers the same bytes";
	// The retry has kept its bytes as well, so the way back to 6 is open after the failure.
	ASSERT_EQ(stream->Seek(6), nullptr);
	EXPECT_EQ(Read(stream, 4), Range(6, 4));
}

void RewindStreamTest::KeepingBytesWithoutMemoryStillDeliversThem()
{
	CountingSourceData* source = nullptr;
	InputStreamInterface* stream = Wrap(NewSource(source));
	EXPECT_EQ(Read(stream, 10), Range(0, 10));
	ASSERT_EQ(stream->Seek(4), nullptr);
	// Set after the first read, which still has to keep its 10 bytes. The failure then meets the
	// read below, which has far more to keep.
	_allocator.FailNextAllocations(1);
	ErrorMarker error = nullptr;
	EXPECT_EQ(Read(stream, 2000, &error), Range(4, 96)) << "the kept 6 bytes and the 90 new ones";
	// Switched off before the refused seek, which has to create an error.
	_allocator.StopFailing();
	EXPECT_EQ(error, nullptr);
	EXPECT_EQ(stream->GetPosition()._value, 100);
	EXPECT_TRUE(IsErrorOf(stream->Seek(99), illegalArgumentErrorInterfaceDeclaration)) << "only the way back is lost";
	EXPECT_EQ(stream->Seek(100), nullptr);
}

void RewindStreamTest::WithoutAWrappedStreamOnlyKeptBytesServe()
{
	auto* definition = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(REWIND_INPUT_STREAM_ID)));
	ASSERT_NE(definition, nullptr);
	// Made from the class and not through the factory, which would supply a stream to wrap.
	const Result<void*> made = NewObjectOf(definition->_class);
	ASSERT_EQ(made._error, nullptr);
	_objects.push_back(made._value);
	auto* stream = static_cast<InputStreamInterface*>(made._value);
	EXPECT_EQ(GetStream(stream), nullptr);
	EXPECT_TRUE(stream->SeekSupported());
	// The same marker is compared by identity below, not by its kind or text.
	const ErrorMarker missing = PrivateGetNullReturnError(0);
	EXPECT_EQ(stream->GetStreamLength()._error, missing);
	EXPECT_EQ(stream->GetPosition()._error, missing);
	EXPECT_EQ(stream->BytesAvailable()._error, missing);
	EXPECT_EQ(stream->Seek(0), missing);
	EXPECT_EQ(stream->Skip(1), missing);
	EXPECT_EQ(stream->Close(), missing);
	char buffer[4];
	EXPECT_EQ(stream->ReadEOS(buffer, 4)._error, missing);

	CountingSourceData* source = nullptr;
	InputStreamInterface* counting = NewSource(source);
	ASSERT_EQ(SetStream(stream, counting), nullptr);
	BaseStreamInterface* held = GetStream(stream);
	EXPECT_EQ(held, static_cast<BaseStreamInterface*>(counting)) << "the reference itself";
	// GetStream added a reference for the caller; without this the source would outlive the test.
	ReleaseObjectRef(held);
	EXPECT_EQ(Read(stream, 10), Range(0, 10));
	ASSERT_EQ(stream->Seek(0), nullptr);
	// Taking the stream away leaves the 10 kept bytes in place, and the position is still 0 from
	// the seek.
	ASSERT_EQ(SetStream(stream, nullptr), nullptr);
	EXPECT_EQ(Read(stream, 5), Range(0, 5)) << "served from the kept bytes";
	ErrorMarker error = nullptr;
	// Five kept bytes are left and ten are asked for. As with a failed source, the read gives the
	// error and no bytes.
	EXPECT_EQ(Read(stream, 10, &error), "");
	EXPECT_EQ(error, missing) << "this read needs the wrapped stream";
}

void RewindStreamTest::TheLastReleaseClosesTheWrappedStream()
{
	CountingSourceData* source = nullptr;
	InputStreamInterface* counting = NewSource(source);
	InputStreamInterface* stream = Wrap(counting);
	EXPECT_EQ(Read(stream, 3), Range(0, 3));
	// Wrap stored its object last, so this removes exactly that entry and the destructor won't
	// release it a second time. The source keeps its own entry, which is why its counter can still
	// be read after the release.
	_objects.pop_back();
	ReleaseObjectRef(stream);
	EXPECT_EQ(source->_closes, 1);
}

void RewindStreamTest::CopyingIsRefused()
{
	CountingSourceData* source = nullptr;
	InputStreamInterface* stream = Wrap(NewSource(source));
	CreatedObject copy{};
	const std::string text = CaptureText([&] { copy = CloneObject(stream); });
	EXPECT_EQ(copy._object, nullptr);
	EXPECT_TRUE(IsErrorOf(copy._error, functionNotImplementedErrorInterfaceDeclaration));
	EXPECT_NE(text.find("has members, but CopyFrom is not implemented!"), std::string::npos) << text;
}

// The class of the component alone implements the wrapped-stream interface
// without the stream and dictionary methods its bases ask for: abstract, so
// no object lacks them.
void RewindStreamTest::TheWrappedStreamClassIsOnlyABase()
{
	auto* definition = static_cast<ClassDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(WRAPPED_STREAM_COMPONENT_ID)));
	ASSERT_NE(definition, nullptr);
	ASSERT_NE(definition->_class, nullptr);
	EXPECT_EQ(definition->_class->_kind, CLASSKIND::ABSTRACT);
	// The abstract class can be found like others; it is the creation of an object that fails,
	// with a recorded kernel error.
	const Result<void*> made = NewObjectOf(definition->_class);
	EXPECT_EQ(made._value, nullptr);
	ASSERT_NE(Recorded(made._error), nullptr);
	EXPECT_EQ(Recorded(made._error)->_kind, KERNELERROR::UNSUPPORTED_OPERATION);
	EXPECT_EQ(Message(made._error), "Can't create an instance of abstract class tarvo.WrappedStreamComponent");
}

} // namespace
} // namespace tarvo
