// The root of all the library's components.
#pragma once

#include "core/Component.h"

namespace hostrix {

class TIdBaseComponent : public TComponent
{
public:
    using TComponent::TComponent;
};

} // namespace hostrix
