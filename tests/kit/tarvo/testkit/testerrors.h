// Doubles for the errors subsystem as the core uses it: an error class whose
// objects record every setter call made through "tarvo.ErrorInterface#1" and
// "tarvo.IoErrorInterface#1", bound to one of the core's error-class
// declarations; and the thread's error hand-over ("tarvo.System#1" slots 21
// and 22). Use them together with a TestClassInterface.
#pragma once

#include <string>

#include "tarvo/errorbase.h"
#include "tarvo/testkit/testobjectmodel.h"

namespace tarvo::testkit
{

struct ErrorCall
{
	// ErrorInterface::METHOD, or SET_URL.
	Int _method;
	// The argument: a location, String, cause or Url address, or the code.
	UInt _value;
};

struct RecordingError
{
	static constexpr Int MAX_CALLS = 8;

	const MTable* _mtable;
	Int _callCount;
	ErrorCall _calls[MAX_CALLS];
};

class RecordingErrorClass : public TestClass
{
public:
	static constexpr Int ERROR_BLOCK_OFFSET = 3136;
	static constexpr Int IO_ERROR_BLOCK_OFFSET = 3336;
	// The recorded method number of IoErrorInterface::SetUrl.
	static constexpr Int SET_URL = 100;

	// Binds the declaration to a default error of this class (count 8, held by
	// the class); the declaration and the error interfaces' offsets are
	// restored when the double goes. Only the class bound to ioErrorClass
	// implements "tarvo.IoErrorInterface#1".
	explicit RecordingErrorClass(ObjectDeclaration& errorClass);
	~RecordingErrorClass() override;

	ErrorInterface* GetDefaultError() const { return _defaultSlot; }
	// The address the declaration's value holds.
	ErrorMarker GetDefaultSlot() const { return &_defaultSlot; }

	// Called with every message set on a recording error, while it is alive
	// (the record keeps only its address).
	static inline void (*messageObserver)(String* message) = nullptr;

	static const RecordingError& Record(const ErrorInterface* error) { return *reinterpret_cast<const RecordingError*>(error); }
	// The recorded calls as text, for example "location=0x1234 code=2".
	static std::string Describe(const ErrorInterface* error);

private:
	ObjectDeclaration& _declaration;
	void* _savedValue;
	ErrorInterface* _defaultSlot = nullptr;
};

class TestErrorHandOver
{
public:
	static constexpr Int RING_SIZE = 32;

	TestErrorHandOver();
	// Releases the errors still held and restores the slots.
	~TestErrorHandOver();
	TestErrorHandOver(const TestErrorHandOver&) = delete;
	TestErrorHandOver& operator=(const TestErrorHandOver&) = delete;

	Int _copies = 0;
	Int _moves = 0;

private:
	static ErrorMarker Copy(ErrorInterface** error);
	static ErrorMarker Move(ErrorInterface** error);
	ErrorMarker Store(ErrorInterface* error);

	static TestErrorHandOver* _current;
	SystemMethodTable _saved;
	ErrorInterface* _ring[RING_SIZE]{};
	Int _next = 0;
};

} // namespace tarvo::testkit
