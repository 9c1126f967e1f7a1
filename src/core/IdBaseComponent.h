/// @file
/// The root of all the library's components.
#pragma once

#include "Component.h"

namespace hostrix {

class TIdBaseComponent : public TComponent
{
public:
    using TComponent::TComponent;
};

} // namespace hostrix
