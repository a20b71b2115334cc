// "tarvo.IoHandlerObjectBaseClass": the defaults every I/O handler inherits.
// The path is the system path unchanged, names are handled by the default
// naming rules, and no connection can be opened.
#include <iterator>

#include "implementation/objectmodel/classimpl.h"
#include "implementation/io/iodefaultnaming.h"
#include "implementation/io/iofilehandler_impl.h"
#include "implementation/kernelcomponents.h"
#include "implementation/kernelmodule.h"
#include "implementation/methodslot.h"
#include "implementation/usedentities.h"
#include "implementation/io/url_impl.h"
#include "implementation/io/urlsupport.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"
#include "tarvo/errorcreators.h"
#include "tarvo/iohandler.h"

// A component without data supplies the six handler methods, and an abstract class built on it
// makes them available to handlers that derive from it. The path methods pass straight to the
// Url's stored path, the naming methods are shared functions placed directly in the table, and
// opening a connection ends in an error that names the Url.
TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

ErrorMarker SetSystemPath(void*, UrlObject* url, const String* path)
{
	return SetUrlPath(url, path);
}

Result<String*> GetSystemPath(void*, const UrlObject* url)
{
	String* path = GetUrlPath(url);
	// The caller receives a reference of its own, so one is added to the Url's string; a null path
	// is passed on without an error.
	if (path)
		AddReference(path);
	return {nullptr, path};
}

Result<void*> OpenConnection(void*, const UrlObject* url)
{
	String* message = UrlMessage("OpenConnection not implemented: ", url, ".");
	const ErrorMarker error = FunctionNotImplementedError(TARVO_SOURCE_LOCATION, message);
	// The message is released after the error has been made from it, and may be null.
	if (message)
		ReleaseStringRef(message);
	return {error, nullptr};
}

// The position in this table selects the method; a derived handler that replaces just the opening
// of connections fills the sixth entry and leaves the others null.
const MethodSlot handlerMethods[] = {AsMethodSlot(&SetSystemPath), AsMethodSlot(&GetSystemPath), AsMethodSlot(&AppendNameByDefault),
	AsMethodSlot(&AppendRelativeUrlByDefault), AsMethodSlot(&RemoveNameByDefault), AsMethodSlot(&OpenConnection)};
const ComponentMethods handlerBlocks[] = {{&ioHandlerInterfaceDeclaration, handlerMethods, Int(std::size(handlerMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

ComponentDefinition baseHandlerComponent{};
ClassDefinition baseHandlerClass{};

// The class is built through the class interface on the base object's
// component: its start follows both.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ClassInterface#1", "tarvo/objectbase"},
	{false, "net.tarvo.core.impl.Object.ObjectImpl", "tarvo/objectbase"},
};
constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	// The component is defined first because the class definition below takes it as its base.
	DefineKernelComponent(baseHandlerComponent, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, {}, 0, 1, handlerInterfaces, handlerBlocks);
	DefineClass(baseHandlerClass, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, CLASSKIND::ABSTRACT, &baseHandlerComponent, nullptr);
	return true;
}();

} // namespace

} // namespace tarvo
