#pragma once

#include "Object/ServerObject.h"

#include <memory>

namespace Calypter
{

class Modulation;
class ModulationBase;
class ObjectIdParameter;

/** The "Modulation Matrix" of a modulation context: its children, the rows,
    list the modulation routings visible in that context so that a client can
    show them in one table. A row refers to objects elsewhere in the tree by
    their ids; rows are named by their index ("0" .. "2999", then ">2999").

    The matrix owns its rows; a row removes itself when the modulation it
    shows is deleted. Rows are added and removed on the edit side.
*/
class ModulationMatrix : public ServerObject, public Object::Listener
{
public:
    /** One row: "Modulation Target" holds the id of the target parameter. */
    class Row : public ServerObject
    {
    public:
        /** target: the parameter the row's routing drives. */
        explicit Row(const Object* target);
        ~Row() override;

        ObjectIdParameter& getTargetSelector() const { return *targetSelector; }
        /** The modulation the row shows; none here. */
        virtual ModulationBase* getModulation() const;

    protected:
        /** Detaches the children so that their deletion does not reach back. */
        void detachChildren();

    private:
        std::unique_ptr<ObjectIdParameter> targetSelector;
    };

    /** The row of a user modulation of a parameter: "Modulation" holds the
        modulation's id. The row listens to the modulation and to its "Source"
        and "Intensity Mod Source" selectors, and leaves the matrix when the
        modulation is deleted. */
    class RowDynamic : public Row, public Object::Listener
    {
    public:
        RowDynamic(ModulationMatrix& matrix, Modulation& modulation);
        ~RowDynamic() override;

        ModulationBase* getModulation() const override;
        ObjectIdParameter& getModulationAlias() const { return *alias; }

        void objectDeleted(Object* object) override;

    private:
        void stopListening();

        ModulationMatrix& matrix;
        std::unique_ptr<ObjectIdParameter> alias;
        Modulation* modulation;
        Object* sourceSelector;
        Object* intensityModSourceSelector;
    };

    ModulationMatrix();
    /** Deletes every row. */
    ~ModulationMatrix() override;

    /** Descriptor of the rows' object-id children. */
    static ParameterDescriptor& getObjectIdDescriptor();

    /** A RowDynamic for the modulation, appended. */
    void addDynamicRow(Modulation& modulation);
    /** Takes ownership of the row, names it by the number of rows and appends it. */
    void appendRow(std::unique_ptr<Row> row);
    /** Removes and deletes the row; the rows after it take their new index names. */
    void removeRow(Row* row);
    /** The row showing the modulation, or null. */
    Row* findRowOf(const ModulationBase* modulation) const;
};

} // namespace Calypter
