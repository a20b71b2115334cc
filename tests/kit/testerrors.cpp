/*
 * Makes error objects that record the interface calls made on them, and a hand-over that holds
 * raised errors in a ring. RecordingErrorClass fills a method table whose functions append to the
 * object's call list, and puts a default error into the class's declaration; Describe turns such a
 * list into text. TestErrorHandOver replaces two slots of the system method table, and the markers
 * they return point into its ring. The slots reach it through a static pointer, so one hand-over
 * may be live at a time.
 */
#include "tarvo/testkit/testerrors.h"

#include <cstdlib>
#include <cstring>

#include "tarvo/system.h"

namespace tarvo::testkit
{

namespace
{

// The live RecordingErrorClass objects share the two interface declarations: the first one sets
// them and the last one clears them. This is a plain integer, so the classes must not be made or
// destroyed on several threads at once.
Int liveErrorClasses = 0;

void Append(void* self, Int method, UInt value)
{
	auto* error = static_cast<RecordingError*>(self);
	// Calls past MAX_CALLS are dropped, so a full list keeps the earliest ones.
	if (error->_callCount < RecordingError::MAX_CALLS)
		error->_calls[error->_callCount++] = {method, value};
}

void SetLocation(void* self, const SourceLocation* location)
{
	Append(self, ErrorInterface::SET_LOCATION, reinterpret_cast<UInt>(location));
}

void SetMessage(void* self, String* const& message)
{
	// The list keeps the bare address and takes no reference. Whoever needs the text should read
	// it in the observer, which runs during the call.
	Append(self, ErrorInterface::SET_MESSAGE, reinterpret_cast<UInt>(message));
	if (RecordingErrorClass::messageObserver)
		RecordingErrorClass::messageObserver(message);
}

void SetCause(void* self, ErrorInterface* const& cause)
{
	Append(self, ErrorInterface::SET_CAUSE, reinterpret_cast<UInt>(cause));
}

void PrivateSetCode(void* self, Int code)
{
	Append(self, ErrorInterface::PRIVATE_SET_CODE, UInt(code));
}

ErrorMarker SetUrl(void* self, const Url& url)
{
	Append(self, RecordingErrorClass::SET_URL, reinterpret_cast<UInt>(&url));
	return nullptr;
}

void SetEntry(UInt8* block, Int method, MethodSlot function)
{
	*block = 1;
	// The entries begin one word into the block, so method m lies at sizeof(UInt) + m *
	// sizeof(MethodEntry).
	reinterpret_cast<MethodEntry*>(block + sizeof(UInt))[method] = {function, 0};
}

} // namespace

RecordingErrorClass::RecordingErrorClass(ObjectDeclaration& errorClass)
	: TestClass(sizeof(RecordingError)), _declaration(errorClass), _savedValue(errorClass._value)
{
	UInt8* errorBlock = GetBlock(ERROR_BLOCK_OFFSET);
	SetEntry(errorBlock, ErrorInterface::SET_LOCATION, reinterpret_cast<MethodSlot>(&SetLocation));
	SetEntry(errorBlock, ErrorInterface::SET_MESSAGE, reinterpret_cast<MethodSlot>(&SetMessage));
	SetEntry(errorBlock, ErrorInterface::SET_CAUSE, reinterpret_cast<MethodSlot>(&SetCause));
	SetEntry(errorBlock, ErrorInterface::PRIVATE_SET_CODE, reinterpret_cast<MethodSlot>(&PrivateSetCode));
	if (&errorClass == &ioErrorClass)
		SetEntry(GetBlock(IO_ERROR_BLOCK_OFFSET), IoErrorInterface::SET_URL, reinterpret_cast<MethodSlot>(&SetUrl));
	if (liveErrorClasses++ == 0)
	{
		// The value is the offset of the interface's block within a method table, not a pointer,
		// so it fits each recording class alike.
		errorInterfaceDeclaration._value = reinterpret_cast<void*>(ERROR_BLOCK_OFFSET);
		ioErrorInterfaceDeclaration._value = reinterpret_cast<void*>(IO_ERROR_BLOCK_OFFSET);
	}

	// The default error lives outside the test allocator, so that tests count
	// only the copies.
	auto* header = static_cast<CountedBlockHeader*>(calloc(1, sizeof(CountedBlockHeader) + sizeof(RecordingError)));
	header->_countWord = CountedBlockHeader::COUNT_STEP;
	auto* error = reinterpret_cast<RecordingError*>(header + 1);
	error->_mtable = GetMTable();
	_defaultSlot = reinterpret_cast<ErrorInterface*>(error);
	// The declaration leads to a slot that holds the object's address, not to the object itself.
	_declaration._value = &_defaultSlot;
}

RecordingErrorClass::~RecordingErrorClass()
{
	_declaration._value = _savedValue;
	// The block came from calloc and is freed whatever its count says, so nobody may still hold
	// the default error here.
	free(CountedBlockHeader::Of(_defaultSlot));
	if (--liveErrorClasses == 0)
	{
		errorInterfaceDeclaration._value = nullptr;
		ioErrorInterfaceDeclaration._value = nullptr;
	}
}

std::string RecordingErrorClass::Describe(const ErrorInterface* error)
{
	std::string text;
	const RecordingError& record = Record(error);
	for (Int i = 0; i < record._callCount; ++i)
	{
		// Indexed by method number, so the order must follow the interface's numbering. Setting a
		// location, a message and a code gives "location message code".
		static constexpr const char* names[] = {
			"getLocation", "location", "", "", "", "message", "", "cause", "", "", "", "code"};
		const ErrorCall& call = record._calls[i];
		const char* name = call._method == SET_URL ? "url" : names[call._method];
		if (!text.empty())
			text += ' ';
		text += name;
	}
	return text;
}

TestErrorHandOver* TestErrorHandOver::_current = nullptr;

TestErrorHandOver::TestErrorHandOver() : _saved(systemMethodTable)
{
	_current = this;
	systemMethodTable.HandOverErrorCopy = &Copy;
	systemMethodTable.HandOverErrorMove = &Move;
}

TestErrorHandOver::~TestErrorHandOver()
{
	for (ErrorInterface*& error : _ring)
		ReleaseHeldObject(reinterpret_cast<void**>(&error));
	systemMethodTable.HandOverErrorCopy = _saved.HandOverErrorCopy;
	systemMethodTable.HandOverErrorMove = _saved.HandOverErrorMove;
	_current = nullptr;
}

ErrorMarker TestErrorHandOver::Store(ErrorInterface* error)
{
	// A marker stays good for RING_SIZE - 1 further hand-overs; the next one reuses its slot and
	// releases the error in it.
	ErrorInterface** slot = &_ring[_next++ % RING_SIZE];
	ReleaseHeldObject(reinterpret_cast<void**>(slot));
	*slot = error;
	return slot;
}

ErrorMarker TestErrorHandOver::Copy(ErrorInterface** error)
{
	if (!*error)
		return nullptr;
	++_current->_copies;
	// The caller keeps its own reference, so the ring needs one more. Move takes over the caller's
	// and nulls the caller's pointer instead.
	AddReference(*error);
	return _current->Store(*error);
}

ErrorMarker TestErrorHandOver::Move(ErrorInterface** error)
{
	if (!*error)
		return nullptr;
	++_current->_moves;
	ErrorInterface* moved = *error;
	*error = nullptr;
	return _current->Store(moved);
}

} // namespace tarvo::testkit
