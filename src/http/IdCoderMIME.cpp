#include "http/IdCoderMIME.h"

#include <algorithm>

namespace hostrix {

TIdEncoderMIME::TIdEncoderMIME(TComponent* AOwner) : TIdEncoder3to4(AOwner)
{
    std::copy(MimeAlphabet.begin(), MimeAlphabet.end(), CodingTable.begin());
    FillChar = '=';
}

} // namespace hostrix
