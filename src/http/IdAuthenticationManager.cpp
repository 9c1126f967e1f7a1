#include "http/IdAuthenticationManager.h"

#include "core/IdException.h"
#include "http/IdAuthentication.h"

namespace hostrix {

TIdAuthenticationManager::TIdAuthenticationManager(TComponent* AOwner) : TIdBaseComponent(AOwner)
{
}

TIdAuthenticationManager::~TIdAuthenticationManager() = default;

void TIdAuthenticationManager::RecordAuthentication(const TIdAuthentication& scheme, TIdURI& url)
{
    const std::string itemUrl = url.CurrentUrl(); // may raise: then nothing is added
    auto item = std::make_unique<TIdAuthenticationItem>();
    item->ItemUrl.ParseUrl(itemUrl);
    item->ItemParameters.Assign(scheme.Parameters);
    items_.push_back(std::move(item));
}

TIdAuthenticationItem& TIdAuthenticationManager::Items(int index) const
{
    if (index < 0 || index >= Count()) {
        throw EIdException(RSListIndexOutOfRange);
    }
    return *items_[static_cast<std::size_t>(index)];
}

} // namespace hostrix
