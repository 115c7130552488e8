#include "views/file_list.h"

#include "views/diseno.h"

namespace brisvane {

QString pdf_list_style()
{
    return estilo_lista();
}

} // namespace brisvane
