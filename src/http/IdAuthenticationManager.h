/// @file
/// A store of the authentications that succeeded, one item per URL.
#pragma once

#include "../core/IdBaseComponent.h"
#include "../core/StringList.h"
#include "IdURI.h"

#include <memory>
#include <vector>

namespace hostrix {

class TIdAuthentication;

/// One recorded authentication: the URL without credentials and fragment, and the scheme's
/// parameter lines at the time (credentials included).
class TIdAuthenticationItem
{
public:
    TIdURI ItemUrl;
    TStringList ItemParameters;
};

class TIdAuthenticationManager : public TIdBaseComponent
{
public:
    explicit TIdAuthenticationManager(TComponent* AOwner = nullptr);
    ~TIdAuthenticationManager() override;

    /// Adds an item for `url` with a copy of the scheme's Parameters. The item's URL is the
    /// parsed CurrentUrl of `url` (which stores its full text in url.UrlText). Raises
    /// EIdURIException, and adds nothing, when `url` cannot be composed.
    void RecordAuthentication(const TIdAuthentication& scheme, TIdURI& url);

    int Count() const { return static_cast<int>(items_.size()); }
    /// The item at `index` (0-based, in order of recording); raises EIdException "Index out
    /// of range." outside the list.
    TIdAuthenticationItem& Items(int index) const;

private:
    std::vector<std::unique_ptr<TIdAuthenticationItem>> items_;
};

} // namespace hostrix
