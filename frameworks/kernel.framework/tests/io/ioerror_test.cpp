// I/O errors on the real object model: a failed open names its Url and
// keeps the errno cause; the text form, the Url getter, equality, hash,
// copies and the two derived kinds.
#include <cerrno>
#include <cstddef>
#include <string>

#include "datatypes/recordingserializer.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/errors/errorobject.h"
#include "implementation/io/ioerror.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "objectmodel/objectmodelfixture.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/errorcreators.h"
#include "tarvo/testkit/temporaryfolder.h"
#include "tarvo/urlref.h"

namespace tarvo
{
namespace
{

// Errors come from two sources: a real open that fails, and NewIoError, which builds them with or
// without a Url and message. The parts then read them back at three levels: the interface getters,
// the object functions in errorobject, and the raw data blocks behind the interfaces. The last
// parts work on the registered shared objects, which must stay as they are while writable copies
// of them change. Urls, texts and errors made here are counted by hand, so a part that makes one
// gives its reference back at its end.
class IoErrorTest : public initializationtest::ObjectModelFixture
{
protected:
	// A Url of the system path or, with fromText, of the Url text; one reference.
	static std::string Text(const void* error)
	{
		String* text = nullptr;
		errorobject::ObjectToString(text, error, nullptr);
		return TakeUtf8(text);
	}

	// An I/O error with the Url (null: none) and the message (null: none).
	static ErrorInterface* NewIoError(UrlObject* url, const char* message)
	{
		// Static storage matters because the error is handed the address of the location, which
		// has to stay valid after this helper has returned.
		static constexpr SourceLocation here{"io.cpp", 7, nullptr};
		ErrorInterface* error = nullptr;
		String* text = message ? MakeText(message) : nullptr;
		// Without a Url the general creator is used with the I/O error class. This gives an I/O
		// error whose Url was never set, and GetUrl then answers null.
		if (url)
			CreateIoErrorWithMessage(error, &here, Url(url), text);
		else
			internal::CreateLocatedErrorWithMessage(error, ioErrorClass, &here, text);
		// Only the helper's own reference ends here. The tests read the message from the returned
		// error afterwards, so the error has to keep the text by itself.
		if (text)
			ReleaseStringRef(text);
		return error;
	}

	void AFailedOpenNamesTheUrlAndKeepsTheErrnoCause();
	void TheMessageShowsTheUrlInParentheses();
	void EqualityAndHashFollowTheUrl();
	void CopiesKeepTheUrlAndTheKindsAreMarked();
	void TheHashFoldsTheBaseErrorsHashBeforeTheUrls();
	void TheUrlIsDescribedForSerialisation();
	void MadeErrorsNeverChangeTheSharedObjects();

	// Looks up the registered object of the id and returns its prototype, or null for an unknown
	// id. No reference is added for the caller, who must take one before using the object as its
	// own.
	static const void* SharedObject(const char* id)
	{
		const auto* definition = static_cast<PrototypeDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(id)));
		return definition ? definition->GetPrototype() : nullptr;
	}

	// Gives the failed open an existing folder, so that only the last part of the path is missing.
	testkit::TemporaryFolder _folder;
};

// The object model starts once per process, so one test runs the parts.
TEST_F(IoErrorTest, IoErrorsCarryTheirUrlMessageAndCause)
{
	AFailedOpenNamesTheUrlAndKeepsTheErrnoCause();
	TheMessageShowsTheUrlInParentheses();
	EqualityAndHashFollowTheUrl();
	CopiesKeepTheUrlAndTheKindsAreMarked();
	TheHashFoldsTheBaseErrorsHashBeforeTheUrls();
	TheUrlIsDescribedForSerialisation();
	MadeErrorsNeverChangeTheSharedObjects();
}

void IoErrorTest::AFailedOpenNamesTheUrlAndKeepsTheErrnoCause()
{
	const std::string path = _folder.Path() + "/missing.bin";
	UrlObject* url = MakeUrl(path);
	const Result<InputStreamInterface*> stream = Url(url).OpenInputStream(OPENSTREAMFLAGS::NONE);
	// The marker points to a pointer to the error object. Both levels are checked before the error
	// is used: the marker here, the object after it is read through the marker.
	ASSERT_NE(stream._error, nullptr);
	EXPECT_EQ(stream._value, nullptr);
	ErrorInterface* error = *stream._error;
	ASSERT_NE(error, nullptr);
	// This confirms that the object carries the I/O interface, on which the unchecked static_cast
	// to IoErrorInterface further down relies.
	EXPECT_NE(FindInterfaceBlock(error, ioErrorInterfaceDeclaration), nullptr);
	const std::string text = Text(error);
	// rfind with position 0 tests for a prefix: the text form may go on after the message, whereas
	// GetMessage has to match exactly.
	EXPECT_EQ(text.rfind("Couldn't open file. (file://" + path + ")", 0), 0u) << text;
	EXPECT_EQ(TakeUtf8(error->GetMessage()), "Couldn't open file. (file://" + path + ")");
	// The getter's Url is compared by content, since the error may hold another record than the
	// one made here.
	EXPECT_EQ(CompareUrls(static_cast<IoErrorInterface*>(error)->GetUrl(), url, 1), 0);
	ErrorInterface* cause = error->GetCause();
	ASSERT_NE(cause, nullptr);
	EXPECT_NE(FindInterfaceBlock(cause, errnoErrorInterfaceDeclaration), nullptr);
	EXPECT_EQ(cause->PrivateGetCode(), ENOENT);
	// ENOENT is 2 on Linux, hence "Errno #2: ". The system's wording after the prefix is left
	// open.
	EXPECT_EQ(TakeUtf8(cause->GetMessage()).rfind("Errno #2: ", 0), 0u);
	ReleaseUrlRef(url);
}

void IoErrorTest::TheMessageShowsTheUrlInParentheses()
{
	UrlObject* url = MakeUrl("/a/b");
	// The parentheses appear only when both parts are present. A null and an empty message count
	// alike and leave the bare Url; without a Url the message stands unchanged.
	const struct
	{
		const char* _name;
		UrlObject* _url;
		const char* _message;
		const char* _expected;
	} cases[] = {
		{"Url and message", url, "Couldn't open file.", "Couldn't open file. (file:///a/b)"},
		{"Url without message", url, nullptr, "file:///a/b"},
		{"Url with an empty message", url, "", "file:///a/b"},
		{"message without Url", nullptr, "Couldn't open file.", "Couldn't open file."},
	};
	for (const auto& c : cases)
	{
		ErrorInterface* error = NewIoError(c._url, c._message);
		ASSERT_NE(error, nullptr) << c._name;
		EXPECT_EQ(TakeUtf8(error->GetMessage()), c._expected) << c._name;
		// This compares pointers, so the getter must return the very record that was passed in, or
		// null where none was given.
		EXPECT_EQ(static_cast<IoErrorInterface*>(error)->GetUrl(), c._url) << c._name;
		ReleaseObjectRef(error);
	}
	ReleaseUrlRef(url);
}

void IoErrorTest::EqualityAndHashFollowTheUrl()
{
	UrlObject* first = MakeUrl("/a/b");
	// The system path and the "file" text name the same Url but make two records, so equality has
	// to look at the content and not at the pointers.
	UrlObject* same = MakeUrl("file:///a/b");
	UrlObject* other = MakeUrl("/a/c");
	ErrorInterface* error = NewIoError(first, "m");
	ErrorInterface* equal = NewIoError(same, "m");
	ErrorInterface* differentUrl = NewIoError(other, "m");
	// All the errors here share the message "m", so a difference between two I/O errors can come
	// only from the Url.
	ErrorInterface* noUrl = NewIoError(nullptr, "m");
	ErrorInterface* plain = nullptr;
	String* message = MakeText("m");
	static constexpr SourceLocation here{"io.cpp", 7, nullptr};
	// The message and location match those of the I/O errors, which leaves the kind of the error
	// as the difference.
	CreateIllegalArgumentErrorWithMessage(plain, &here, message);
	ReleaseStringRef(message);

	EXPECT_TRUE(errorobject::ObjectIsEqual(error, equal)) << "equal Urls in different records";
	EXPECT_EQ(errorobject::ObjectHashCode(error), errorobject::ObjectHashCode(equal));
	EXPECT_FALSE(errorobject::ObjectIsEqual(error, differentUrl));
	EXPECT_NE(errorobject::ObjectHashCode(error), errorobject::ObjectHashCode(differentUrl));
	EXPECT_FALSE(errorobject::ObjectIsEqual(error, noUrl));
	EXPECT_FALSE(errorobject::ObjectIsEqual(error, plain)) << "a plain error has no Url component";
	EXPECT_FALSE(errorobject::ObjectIsEqual(error, nullptr));
	for (ErrorInterface* e : {error, equal, differentUrl, noUrl, plain})
		ReleaseObjectRef(e);
	for (UrlObject* u : {first, same, other})
		ReleaseUrlRef(u);
}

void IoErrorTest::CopiesKeepTheUrlAndTheKindsAreMarked()
{
	UrlObject* url = MakeUrl("/a/b");
	ErrorInterface* error = NewIoError(url, "m");
	ErrorInterface* copy = error;
	// The second reference makes the error shared. MakeObjectWritable takes the variable itself
	// and points it at the clone, so error and copy are separate objects afterwards and each is
	// released once.
	AddReference(copy);
	ASSERT_NE(MakeObjectWritable(copy, false), nullptr);
	ASSERT_NE(copy, error) << "a shared error is cloned";
	EXPECT_EQ(static_cast<IoErrorInterface*>(copy)->GetUrl(), url) << "the copy holds the same Url";
	EXPECT_TRUE(errorobject::ObjectIsEqual(copy, error));
	ReleaseObjectRef(error);
	EXPECT_EQ(TakeUtf8(copy->GetMessage()), "m (file:///a/b)") << "the copy's Url outlives the original";
	ReleaseObjectRef(copy);
	ReleaseUrlRef(url);

	// Each derived kind adds exactly its own marker interface, and the plain kind has neither. The
	// checks below compare presence with the expected Bool, so a marker too many fails just like a
	// missing one.
	const struct
	{
		const char* _objectId;
		Bool _unknownSize;
		Bool _fileFormat;
	} kinds[] = {
		{"tarvo.IoErrorObject", false, false},
		{"tarvo.UnknownFileSizeErrorObject", true, false},
		{"tarvo.FileFormatErrorObject", false, true},
	};
	for (const auto& k : kinds)
	{
		const auto* definition = static_cast<PrototypeDefinition*>(FindDefinition(Int32(EntityBase::KIND::OBJECT), Id(k._objectId)));
		ASSERT_NE(definition, nullptr) << k._objectId;
		const void* prototype = definition->GetPrototype();
		ASSERT_NE(prototype, nullptr) << k._objectId;
		EXPECT_EQ(FindInterfaceBlock(prototype, unknownFileSizeErrorInterfaceDeclaration) != nullptr, k._unknownSize) << k._objectId;
		EXPECT_EQ(FindInterfaceBlock(prototype, fileFormatErrorInterfaceDeclaration) != nullptr, k._fileFormat) << k._objectId;
		EXPECT_NE(FindInterfaceBlock(prototype, ioErrorInterfaceDeclaration), nullptr) << k._objectId << " is an I/O error";
		// The derived kinds must also carry the data block with the Url, not just the interface.
		EXPECT_NE(FindIoErrorData(prototype), nullptr) << k._objectId;
	}

}

void IoErrorTest::TheHashFoldsTheBaseErrorsHashBeforeTheUrls()
{
	UrlObject* url = MakeUrl("/a/b");
	// Two Urls, one of them null, times two messages give four combinations, so both inputs of the
	// hash vary independently.
	for (UrlObject* u : {url, static_cast<UrlObject*>(nullptr)})
		for (const char* message : {"m", "Couldn't open file."})
		{
			SCOPED_TRACE(message);
			ErrorInterface* error = NewIoError(u, message);
			// The expected value starts from the hash of the base error's data alone, which knows
			// nothing of the Url.
			UInt x = ErrorObjectImpl::GetHashCode(FindErrorObjectData(error));
			x ^= x >> 32;
			// Both shifts read the value from before this assignment. For example 0x1000 is
			// unchanged by the first step, becomes 0x1001 here, and folds to 0x1001 ^ 0x20 ^ 0x100
			// = 0x1121 on the next line.
			x ^= (x >> 12) ^ (x >> 20);
			const UInt folded = x ^ (x >> 7) ^ (x >> 4);
			// The folded base hash is multiplied by 31 before the Url's hash is added, so swapping
			// the two would give another number. For 0x1121, which is 4385, the sum is 135935 plus
			// the Url's hash.
			EXPECT_EQ(errorobject::ObjectHashCode(error), folded * 31 + UrlHashCode(u)) << "an unset Url hashes as the empty one";
			ReleaseObjectRef(error);
		}
	ReleaseUrlRef(url);
}

void IoErrorTest::TheUrlIsDescribedForSerialisation()
{
	testing::RecordingSerializer serializer;
	// The recorded elements are static and outlive this serializer. They are emptied before the
	// call so that the count of one is exact, and again at the end so that nothing is left for a
	// later user.
	testing::RecordingSerializer::Restart();
	EXPECT_EQ(IoErrorImpl::Describe(serializer._object.Get()), nullptr);
	const auto& elements = testing::RecordingSerializer::elements;
	ASSERT_EQ(elements.size(), 1U);
	EXPECT_EQ(elements[0]._name, "_url");
	// The offset counts from the start of the I/O error's own data block, not from the start of
	// the whole object.
	EXPECT_EQ(elements[0]._offset, Int(offsetof(IoErrorData, _url)));
	// Checked apart from the equality below, which two null types would also pass.
	EXPECT_NE(elements[0]._type, nullptr);
	EXPECT_EQ(elements[0]._type, UrlValueType());
	EXPECT_EQ(elements[0]._flags, 0U);
	testing::RecordingSerializer::Restart();
}

void IoErrorTest::MadeErrorsNeverChangeTheSharedObjects()
{
	UrlObject* url = MakeUrl("/a/b");
	String* message = MakeText("m");
	for (const char* id : {"tarvo.IoErrorObject", "tarvo.UnknownFileSizeErrorObject", "tarvo.FileFormatErrorObject"})
	{
		SCOPED_TRACE(id);
		// The cast only satisfies the non-const parameters of the calls below. The shared object
		// itself must not be written to.
		void* shared = const_cast<void*>(SharedObject(id));
		ASSERT_NE(shared, nullptr);
		// Taken before anything is made. As the hash covers message and Url, a later difference
		// would reveal a write that reached the shared object.
		const UInt before = errorobject::ObjectHashCode(shared);
		auto* made = static_cast<ErrorInterface*>(shared);
		// The test's own reference, which MakeObjectWritable works on. Without it the final
		// release would take away a reference the test never had.
		AddReference(made);
		ASSERT_NE(MakeObjectWritable(made, false), nullptr);
		EXPECT_NE(static_cast<void*>(made), shared) << "a writable copy";
		static_cast<IoErrorInterface*>(made)->SetUrl(Url(url));
		made->SetMessage(message);
		EXPECT_EQ(TakeUtf8(made->GetMessage()), "m (file:///a/b)");
		// The shared object's data blocks are read directly, so the check does not depend on the
		// getters or on how a message is put together.
		EXPECT_EQ(FindIoErrorData(shared)->_url.Get(), nullptr);
		EXPECT_EQ(LengthOf(FindErrorObjectData(shared)->_message), 0);
		EXPECT_EQ(errorobject::ObjectHashCode(shared), before);
		ReleaseObjectRef(made);
	}
	// One message and one Url serve all three kinds, so they are released only after the loop.
	ReleaseStringRef(message);
	ReleaseUrlRef(url);
}

} // namespace
} // namespace tarvo
