#include "report/SurveyCompare.h"

namespace hostrix {

void WriteChanges(TMarkupWriter&, const TSurveyChanges&)
{
}

} // namespace hostrix
