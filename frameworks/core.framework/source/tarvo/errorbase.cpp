#include "tarvo/errorbase.h"

#include "tarvo/objectbase.h"

namespace tarvo
{



void ErrorInterface::SetLocation(const SourceLocation* location)
{
	CallObjectMethod<SetLocationMethod>(this, errorInterfaceDeclaration, SET_LOCATION, location);
}

void ErrorInterface::SetMessage(String* const& message)
{
	CallObjectMethod<SetMessageMethod>(this, errorInterfaceDeclaration, SET_MESSAGE, message);
}

void ErrorInterface::SetCause(ErrorInterface* const& cause)
{
	CallObjectMethod<SetCauseMethod>(this, errorInterfaceDeclaration, SET_CAUSE, cause);
}

void ErrorInterface::PrivateSetCode(Int code)
{
	CallObjectMethod<PrivateSetCodeMethod>(this, errorInterfaceDeclaration, PRIVATE_SET_CODE, code);
}

void IoErrorInterface::SetUrl(const Url& url)
{
	CallObjectMethod<SetUrlMethod>(this, ioErrorInterfaceDeclaration, SET_URL, url);
}

} // namespace tarvo
