// The handlers of "relative" and "authority", and the definition every
// handler shares whose operations all stay the base class's.
#include <iterator>

#include "implementation/io/iofilehandler_impl.h"
#include "implementation/io/iohandler.h"
#include "implementation/io/ionaminghandlers.h"
#include "implementation/kernelcomponents.h"
#include "implementation/objectmodel/classimpl.h"
#include "implementation/usedentities.h"
#include "implementation/kernelmodule.h"
#include "tarvo/classdefinition.h"
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/entity.h"

TARVO_TRANSLATION_UNIT(tarvo::kernelModule)

namespace tarvo
{

namespace
{

constexpr const char* RELATIVE_HANDLER_ID = "net.tarvo.io.relative.IoRelativeHandler";
// The misspelt prefix is the registered name; modules look it up as written.
constexpr const char* AUTHORITY_HANDLER_ID = "authortiy.IoAuthorityHandler";

// Every slot stays the base class's.
const MethodSlot inheritedMethods[6] = {};
const ComponentMethods inheritedBlocks[] = {{&ioHandlerInterfaceDeclaration, inheritedMethods, Int(std::size(inheritedMethods))}};
const ObjectInterfaceDeclaration* const handlerInterfaces[] = {&ioHandlerInterfaceDeclaration};

// The registry, the reference type of its values and the base class start first.
constexpr UsedEntity USED_ENTITIES[] = {
	{true, "tarvo.ExtensionPointInterface#1", "tarvo/extensionbase"},
	{false, "tarvo.ParametricTypes:StrongReference", "tarvo/parametric_type"},
	{false, IO_HANDLER_BASE_CLASS_ID, "tarvo/iohandler"},
};

constinit EntityReference usedEntityReferences[std::size(USED_ENTITIES)]{};
InheritingHandler relativeHandler{};
InheritingHandler authorityHandler{};
ObjectDeclaration baseHandlerDeclaration{};

const bool defined = [] {
	ReferenceUsedEntities(usedEntityReferences, USED_ENTITIES, &PRIVATE_TARVO_UNIT);
	RegisterModuleDeclarationByName(&baseHandlerDeclaration, EntityBase::KIND::OBJECT, IO_HANDLER_BASE_CLASS_ID, &PRIVATE_TARVO_UNIT, 0);
	DefineInheritingHandler(relativeHandler, RELATIVE_HANDLER_ID, "relative", &PRIVATE_TARVO_UNIT, &baseHandlerDeclaration);
	DefineInheritingHandler(authorityHandler, AUTHORITY_HANDLER_ID, "authority", &PRIVATE_TARVO_UNIT, &baseHandlerDeclaration);
	return true;
}();

} // namespace

void DefineInheritingHandler(
	InheritingHandler& handler, const char* classId, const char* scheme, TranslationUnitEntity* unit, ObjectDeclaration* baseHandler)
{
	DefineKernelComponent(handler._component, classId, unit, {}, 0, 1, handlerInterfaces, inheritedBlocks);
	DefineClass(handler._class, classId, unit, CLASSKIND::SINGLETON, &handler._component, baseHandler);
	DefineIoHandlerEntry(handler._entry, scheme, classId, unit);
}

} // namespace tarvo
