// The unit of the I/O error kinds: "tarvo.IoErrorObjectClass", which adds
// the Url an error concerns, and the unknown-file-size and file-format kinds
// built on it, each with its prototype.
#include "implementation/io/ioerror.h"

#include <cstddef>
#include <new>

#include "implementation/documents/serializedmembers.h"
#include "implementation/kernelcomponents.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/errors/errorkinddefinition.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/stringfrontends.h"

// The unit adds a Url to the general error object and defines three error kinds in a chain: the
// I/O kind derives from the base error, and the other two derive from the I/O kind, adding one
// interface each and no data. The I/O component stores the Url and overrides message, comparison
// and hash, each of which combines the base error's answer with the Url. To reach the base part,
// the functions go through the object pointer kept in the component data. A static initialiser
// fills the definitions, the I/O kind first.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* IO_ERROR_CLASS_ID = "tarvo.IoErrorObjectClass";

IoErrorData* IoData(void* self)
{
	return static_cast<IoErrorData*>(self);
}

const ObjectInterfaceDeclaration* const ioErrorInterfaces[] = {&ioErrorInterfaceDeclaration};
const ObjectInterfaceDeclaration* const unknownFileSizeInterfaces[] = {&unknownFileSizeErrorInterfaceDeclaration};
const ObjectInterfaceDeclaration* const fileFormatInterfaces[] = {&fileFormatErrorInterfaceDeclaration};

// A null entry marks a method this component does not override. The position selects the method,
// so the nulls must stay where they are.
const MethodSlot objectMethods[] = {nullptr, nullptr, AsMethodSlot(&IoErrorImpl::IsEqual), nullptr, AsMethodSlot(&IoErrorImpl::GetHashCode)};
const MethodSlot errorMethods[] = {nullptr, nullptr, nullptr, nullptr, AsMethodSlot(&IoErrorImpl::GetMessage)};
const MethodSlot urlMethods[] = {AsMethodSlot(&IoErrorImpl::SetUrl), AsMethodSlot(&IoErrorImpl::GetUrl)};
const ComponentMethods ioErrorMethods[] = {
	{&objectDeclaration, objectMethods, Int(std::size(objectMethods))},
	{&errorInterfaceDeclaration, errorMethods, Int(std::size(errorMethods))},
	{&ioErrorInterfaceDeclaration, urlMethods, Int(std::size(urlMethods))},
};

ErrorSuperclass errorSuperclass{};
// The two derived kinds build on the I/O error class of this unit: only its
// declaration, no reference.
ErrorSuperclass ioErrorSuperclass{};
ErrorUnitReferences unitReferences{};
ErrorKindDefinition ioErrorKind{};
ErrorKindDefinition unknownFileSizeKind{};
ErrorKindDefinition fileFormatKind{};

// Sets what all three kinds need. The alignment of 1 suits a component without data; a kind that
// has data must set its own alignment after this call.
template <Int N>
void SetInterfaces(ComponentDefinition& component, const ObjectInterfaceDeclaration* const (&interfaces)[N])
{
	component._interfaces = interfaces;
	component._interfaceCount = N;
	component._alignment = 1;
}

const bool defined = [] {
	ReferenceErrorUnitBases(unitReferences, &PRIVATE_TARVO_UNIT);
	DeclareErrorSuperclass(errorSuperclass, &PRIVATE_TARVO_UNIT);
	ComponentDefinition& component = ioErrorKind._component;
	SetInterfaces(component, ioErrorInterfaces);
	// Only the I/O kind needs these callbacks, because it alone has data: the Url must be
	// constructed, destroyed, copied and described with the object.
	component._callbacks[COMPONENTCALLBACK::CONSTRUCT] = AsMethodSlot(&IoErrorImpl::Construct);
	component._callbacks[COMPONENTCALLBACK::DESTRUCT] = AsMethodSlot(&IoErrorImpl::Destruct);
	component._callbacks[COMPONENTCALLBACK::COPY] = AsMethodSlot(&IoErrorImpl::Copy);
	component._callbacks[DESCRIBE_CALLBACK] = AsMethodSlot(&IoErrorImpl::Describe);
	component._size = Int(sizeof(IoErrorData));
	// Replaces the 1 written by SetInterfaces, so it has to stay after that call; otherwise the
	// Url could be placed at a misaligned address.
	component._alignment = Int(alignof(IoErrorData));
	// The offset of _object, the first field of IoErrorData. Moving that field means changing this
	// value too.
	component._selfPtrOffset = 0;
	component._methods = ioErrorMethods;
	component._methodBlockCount = Int(std::size(ioErrorMethods));
	DefineErrorKind(ioErrorKind, "tarvo.IoErrorObject", IO_ERROR_CLASS_ID, errorSuperclass, &PRIVATE_TARVO_UNIT);

	// Refers by id to the class defined just above, so that the two kinds below can name it as
	// their superclass.
	RegisterModuleDeclarationByName(&ioErrorSuperclass._declaration, EntityBase::KIND::OBJECT, IO_ERROR_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	// No size, callbacks or methods are set: Url, message and comparison come from the I/O
	// superclass.
	SetInterfaces(unknownFileSizeKind._component, unknownFileSizeInterfaces);
	DefineErrorKind(unknownFileSizeKind, "tarvo.UnknownFileSizeErrorObject", "net.tarvo.error.UnknownFileSizeErrorImpl", ioErrorSuperclass,
		&PRIVATE_TARVO_UNIT);
	SetInterfaces(fileFormatKind._component, fileFormatInterfaces);
	DefineErrorKind(fileFormatKind, "tarvo.FileFormatErrorObject", "net.tarvo.error.FileFormatErrorImpl", ioErrorSuperclass,
		&PRIVATE_TARVO_UNIT);
	return true;
}();

} // namespace

// An alias of the definition inside ioErrorKind, so other units can search objects for this
// component without seeing the kind definition.
ComponentDescriptor& ioErrorComponent = ioErrorKind._component;

IoErrorData* FindIoErrorData(const void* object)
{
	return TryFindComponentData<IoErrorData>(object, &ioErrorComponent);
}

namespace IoErrorImpl
{

void Construct(void* data)
{
	new (data) IoErrorData{};
}

void Destruct(void* data)
{
	IoData(data)->~IoErrorData();
}

// The offset leads from each given address to the component data. Only the Url is copied; _object
// must go on naming the destination's own object, not the source's.
ErrorMarker Copy(void* destination, const void* source, Int offset)
{
	IoData(static_cast<char*>(destination) + offset)->_url =
		reinterpret_cast<const IoErrorData*>(static_cast<const char*>(source) + offset)->_url;
	return nullptr;
}

ErrorMarker SetUrl(void* self, const Url& url)
{
	IoData(self)->_url = url;
	return nullptr;
}

// Refers to the stored Url itself, not to a copy: a later SetUrl shows through it, and it ends
// with the error object.
const Url& GetUrl(void* self)
{
	return IoData(self)->_url;
}

// The caller gets one reference to the returned string. Each path below therefore hands over
// exactly one of the strings and releases the others.
String* GetMessage(void* self)
{
	const IoErrorData* error = IoData(self);
	String* message = ErrorObjectImpl::GetMessage(FindErrorObjectData(error->_object));
	if (!error->_url)
		return message;
	String* urlText = GetUrlText(error->_url.Get());
	String* combined = LengthOf(message) > 0 ? TextBuilder().Add(message).Add(" (").Add(urlText).Add(")").Take() : urlText;
	if (combined != urlText && urlText)
		ReleaseStringRef(urlText);
	// The combined text could not be built, so the plain message, possibly null, is still better
	// than nothing.
	if (!combined)
		return message;
	if (message)
		ReleaseStringRef(message);
	return combined;
}

// Other errors without an I/O component are unequal at once. The Urls are compared before the
// inherited part, which checks the rest.
Bool IsEqual(const void* self, const void* other)
{
	const auto* error = static_cast<const IoErrorData*>(self);
	const IoErrorData* that = FindIoErrorData(other);
	if (!that)
		return false;
	// The same Url object on both sides, including null on both, needs no comparison by content.
	if (error->_url.Get() != that->_url.Get() && CompareUrls(error->_url.Get(), that->_url.Get(), 1) != 0)
		return false;
	return InheritedIsEqual(error->_object, ioErrorComponent, other);
}

// The base error's hash (message, cause and mixed code) folded, then the
// Url's: errors that IsEqual calls equal hash alike.
UInt GetHashCode(const void* self)
{
	const auto* error = static_cast<const IoErrorData*>(self);
	const ErrorObjectData* base = FindErrorObjectData(error->_object);
	UInt x = base ? ErrorObjectImpl::GetHashCode(base) : 0;
	// Folds the high bits into the low ones in steps, so that values differing only in their upper
	// half still differ in the bits a small hash table uses.
	x ^= x >> 32;
	x ^= (x >> 12) ^ (x >> 20);
	const UInt h = x ^ (x >> 7) ^ (x >> 4);
	// The factor makes the two parts count differently: 2 and 3 give 65, while 3 and 2 give 95.
	return h * 31 + UrlHashCode(error->_url.Get());
}

ErrorMarker Describe(void* stream)
{
	// Only the Url is described. The _object pointer is left out, as it is valid just for the
	// running object.
	const MemberDeclaration members[] = {{"_url", UrlValueType(), Int(offsetof(IoErrorData, _url)), nullptr, 0}};
	return DescribeMembers(stream, members);
}

} // namespace IoErrorImpl

} // namespace tarvo
