;;;; Loading the module: the nine global functions, their lambda lists and source locations,
;;;; fixed arities enforced by the runtime, and the line sorter run as the load's last step.
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)

(defparameter +load-output+ (load-module (format nil "pear~%apple~%pear~%")))

(defparameter +functions+
  ;; name, lambda list, a call with one argument too many
  '((pull-data (x) (pull-data 1 2))
    (op-func (func1 func2 a b) (op-func 1 2 3 4 5))
    (op< (a b) (op< 1 2 3)) (op= (a b) (op= 1 2 3)) (op<= (a b) (op<= 1 2 3))
    (opn= (a b) (opn= 1 2 3)) (op> (a b) (op> 1 2 3)) (op>= (a b) (op>= 1 2 3))
    (tree01 () (tree01 1))))

(deftest loading-sorts-standard-input ()
  (check +load-output+ (format nil "apple~%pear~%")))

(deftest every-function-is-defined-with-its-lambda-list ()
  (loop for (name lambda-list) in +functions+
        do (check (and (fboundp name) (compiled-function-p (fdefinition name))) t)
           (check (ext:function-lambda-list name) lambda-list)))

(deftest fixed-arities-are-enforced-by-the-runtime ()
  (loop for (nil nil call) in +functions+
        do (check-signals program-error (eval call)))
  (check-signals program-error (eval '(op< 1)))
  (check-signals program-error (eval '(pull-data))))

(deftest source-locations-lead-to-each-function ()
  ;; Both records of a function's source, the annotation read by editors and the position
  ;; stored in the function object, point at a row in an existing file that names it.
  (loop for (name) in +functions+
        for marker = (format nil "/* ~(~A~) */" name)
        do (let ((location (ext:get-annotation name 'ext:location :all)))
             (check (length location) 1)
             (destructuring-bind (key pathname . position) (first location)
               (check key `(defun ,name))
               (check (probe-file pathname) (truename pathname))
               (check (text-at pathname position (length marker)) marker)))
           (multiple-value-bind (file position) (ext:compiled-function-file (fdefinition name))
             (check (text-at file position (length marker)) marker))))

(deftest locations-share-one-pathname ()
  (let ((pathnames (loop for (name) in +functions+
                         collect (cadr (first (ext:get-annotation name 'ext:location :all))))))
    (check (every (lambda (p) (eq p (first pathnames))) pathnames) t)))

(deftest messages-are-common-lisp-user-symbols ()
  (loop for name in '("SHOW" "INSERT" "LOOKUP" "CLEAR" "DELETE-MIN" "FIND-MIN")
        do (check (symbol-package (find-symbol name "COMMON-LISP-USER"))
                  (find-package "COMMON-LISP-USER")))
  ;; count and delete are the standard symbols, reachable from any package using CL
  (let ((set (tree01)))
    (funcall set 'insert 1)
    (check (funcall set 'cl:count) 1)
    (check (funcall set 'cl:delete 1) 1)))

(deftest loading-again-redefines-the-functions ()
  (let ((old (fdefinition 'tree01)))
    (check (load-module (format nil "b~%a~%")) (format nil "a~%b~%"))
    (check (eq old (fdefinition 'tree01)) nil)
    ;; a set made before the reload still works
    (let ((set (funcall old)))
      (check (funcall set 'insert "x") t))))

(run-tests)
