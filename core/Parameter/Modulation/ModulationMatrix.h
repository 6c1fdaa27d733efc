#pragma once

#include "Object/ObjectEditAction.h"
#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"
#include "Parameter/ObjectAlias.h"
#include "Parameter/ObjectIdParameter.h"

#include <memory>
#include <string>

namespace Calypter
{

class Modulation;
class ModulationBase;
class ModulationContext;
class ModulationSourceSelector;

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
    class Row;

    /** One row: "Modulation Target" holds the id of the target parameter. */
    class Row : public ServerObject
    {
    public:
        /** The "Modulation Target" of a row. In a dynamic row a user's new
            value moves the row's modulation to that target as one undoable
            TargetChangeAction instead of a plain value change. */
        class TargetSelector : public ObjectIdParameter
        {
        public:
            /** Moves a user modulation from one target parameter to another,
                converting its intensity to the new target's intensity range. */
            class TargetChangeAction : public ObjectEditAction
            {
            public:
                TargetChangeAction(Context* context, std::string oldTargetPath, int oldIndex,
                                   std::string newTargetPath);

                /** Appends a modulation to the new target with the moved one's
                    sources and converted intensity, then removes the moved
                    one; false, with nothing changed, when a target or the
                    modulation cannot be found. */
                bool perform() override;
                /** Inserts the modulation back at its old index with its exact
                    former intensity and removes the moved one. */
                bool undo() override;

                /** x scaled from the old intensity range to the new one: by
                    the maxima for x >= 0, the minima below (an old limit of 0
                    gives 0); rounded unless newIsFloat. */
                static double convertIntensity(double x, double oldMinimum, double oldMaximum, double newMinimum,
                                               double newMaximum, bool newIsFloat);

            private:
                std::string oldTargetPath;
                int oldIndex;
                ParameterValue oldIntensity;
                std::string newTargetPath;
                int newIndex = -1;
            };

            explicit TargetSelector(Row& owner);
            UndoableAction* createValueChangeAction(const ParameterValue& value) override;

        private:
            Row& row;
        };

        /** target: the object the row's routing drives; targetDescriptor:
            the descriptor of "Modulation Target" (the plain object-id one
            when null). */
        explicit Row(const Object* target, ParameterDescriptor* targetDescriptor = nullptr);
        ~Row() override;

        ObjectIdParameter& getTargetSelector() const { return *targetSelector; }
        /** The modulation the row shows; none here. */
        virtual ModulationBase* getModulation() const;

    protected:
        /** Detaches the children so that their deletion does not reach back. */
        void detachChildren();

    private:
        std::unique_ptr<TargetSelector> targetSelector;
    };

    /** The row of a modulation: "Modulation" aliases the modulation (its
        id). The row listens to the modulation and leaves the matrix when it
        is deleted. Its "Modulation Target" is fixed (disabled); voice
        components show their built-in modulations this way. */
    class RowModulation : public Row, public Object::Listener
    {
    public:
        /** target: the row's "Modulation Target"; targetDescriptor: that of
            the context the row is shown in (may be null). */
        RowModulation(ModulationMatrix& matrix, ModulationBase& modulation, const Object* target,
                      ParameterDescriptor* targetDescriptor);
        ~RowModulation() override;

        ModulationBase* getModulation() const override;
        ObjectAlias& getModulationAlias() const { return *alias; }

        void objectDeleted(Object* object) override;

    protected:
        /** Stops listening to the modulation; derived rows add their own. */
        virtual void stopListening();

        ModulationMatrix& matrix;
        ModulationBase* modulation;

    private:
        std::unique_ptr<ObjectAlias> alias;
    };

    /** The row of a user modulation of a parameter: its "Modulation Target"
        (the modulation's parameter) is enabled, so that a user moves the
        modulation by changing it. It also listens to the modulation's
        "Source" and "Intensity Mod Source" selectors. */
    class RowDynamic : public RowModulation
    {
    public:
        RowDynamic(ModulationMatrix& matrix, Modulation& modulation);
        ~RowDynamic() override;

        void objectDeleted(Object* object) override;
        /** A new source or intensity modulation source: the target descriptor follows its scope. */
        void objectValueChanged(Object* object, int changeType) override;
        /** The target descriptor of the display context: the first context up
            from the modulation's own that provides its source or intensity
            modulation source, else the top context. */
        void updateTargetDescriptor();

    protected:
        void stopListening() override;

    private:
        Object* sourceSelector;
        Object* intensityModSourceSelector;
    };

    /** The row of a source selector that is no modulation (one of a
        modulation processor): "Modulation Target" holds the selector's id and
        is disabled; "Modulation" is an object whose one child, "Source",
        aliases the selector. The row listens to the selector and leaves the
        matrix when it is deleted. */
    class RowSource : public Row, public Object::Listener
    {
    public:
        RowSource(ModulationMatrix& matrix, ModulationSourceSelector& selector, ParameterDescriptor* targetDescriptor);
        ~RowSource() override;

        ModulationSourceSelector* getSelector() const { return selector; }
        ObjectAlias& getSourceAlias() const { return *sourceAlias; }

        void objectDeleted(Object* object) override;

    private:
        void stopListening();

        ModulationMatrix& matrix;
        ModulationSourceSelector* selector;
        std::unique_ptr<ServerObject> modulationNode;
        std::unique_ptr<ObjectAlias> sourceAlias;
    };

    ModulationMatrix();
    /** Deletes every row. */
    ~ModulationMatrix() override;

    /** Descriptor of the rows' object-id children. */
    static ParameterDescriptor& getObjectIdDescriptor();

    /** A RowDynamic for the modulation, appended. */
    void addDynamicRow(Modulation& modulation);
    /** A RowModulation for a built-in modulation of target, shown with the
        target descriptor of context (may be null), appended. */
    void addModulationRow(ModulationBase& modulation, const Object& target, ModulationContext* context);
    /** A RowSource for the selector, shown with the target descriptor of
        context (may be null), appended. */
    void addSourceRow(ModulationSourceSelector& selector, ModulationContext* context);
    /** Removes and deletes every row (internal change). */
    void removeAllRows();
    /** Takes ownership of the row, names it by the number of rows and appends it. */
    void appendRow(std::unique_ptr<Row> row);
    /** Removes and deletes the row; the rows after it take their new index names. */
    void removeRow(Row* row);
    /** The row showing the modulation, or null. */
    Row* findRowOf(const ModulationBase* modulation) const;
};

} // namespace Calypter
