;;;; The installed module as a Lisp user meets it, in a fresh runtime: loaded as a library by
;;;; the route named in TREE01_ROUTE, with standard input holding lines the load must leave
;;;; unread. TREE01_INSTALLED is the installed prefix, as staged by the test.
;;;;   require       (require :tree01) through ECL's SYS: directory, then again
;;;;   asdf          (asdf:load-system :tree01), then again, then (require :tree01)
;;;;   asdf-require  (require :tree01) with ASDF loaded, then (asdf:load-system :tree01)
(load (merge-pathnames "../lisp/harness.lisp" *load-truename*) :verbose nil)

(defparameter +route+ (ext:getenv "TREE01_ROUTE"))
(defparameter +installed+ (namestring (truename (ext:getenv "TREE01_INSTALLED"))))
(defparameter +functions+ '(pull-data op-func op< op= op<= opn= op> op>= tree01))

(defun output-besides-loading-messages (text)
  (with-input-from-string (in text)
    (with-output-to-string (out)
      (loop for line = (read-line in nil)
            while line
            unless (and (>= (length line) 3) (string= ";;;" line :end2 3))
              do (write-line line out)))))

(defmacro load-step (form)
  "FORM's value; fails if FORM writes anything but loading messages."
  (let ((value (gensym)) (text (gensym)))
    `(let* ((,value nil)
            (,text (output-of (setf ,value ,form))))
       (check (output-besides-loading-messages ,text) "")
       ,value)))

(when (member +route+ '("asdf" "asdf-require") :test #'string=)
  (require :asdf))

(defun asdf-load-system ()
  ;; read before ASDF may be loaded
  (funcall (find-symbol "LOAD-SYSTEM" "ASDF") :tree01))

;;; The first load through the route, the definitions it made, and the repeated loads.
(defparameter +first-load+
  (cond ((string= +route+ "require") (load-step (require :tree01)))
        ((string= +route+ "asdf") (load-step (asdf-load-system)))
        ((string= +route+ "asdf-require") (load-step (require :tree01)))
        (t (error "unknown route ~S" +route+))))
(defparameter +definitions+ (mapcar #'fdefinition +functions+))

(deftest loads-as-a-library-once ()
  (check +first-load+ (if (string= +route+ "asdf") t '("TREE01")))
  (check (and (member "TREE01" *modules* :test #'string=) t) t)
  ;; loading again by either route changes nothing
  (check (load-step (require :tree01)) nil)
  (when (find-package "ASDF")
    (load-step (asdf-load-system)))
  (check (every #'eq +definitions+ (mapcar #'fdefinition +functions+)) t)
  ;; the lines on standard input are still there for the program
  (check (read-line) "b")
  (check (op< "apple" "banana") 0)
  (let ((set (tree01)))
    (funcall set 'insert "pear")
    (check (funcall set 'count) 1)))

(deftest every-function-is-documented ()
  (dolist (name +functions+)
    (let ((documentation (documentation name 'function)))
      (check (stringp documentation) t)
      (when (stringp documentation)
        (let ((first-line (subseq documentation 0 (position #\Newline documentation))))
          (check (and (search first-line (output-of (describe name))) t) t)))))
  ;; the set's lists every message, and where its symbols live
  (let ((documentation (or (documentation 'tree01 'function) "")))
    (dolist (word '("'show" "'insert" "'lookup" "'count" "'clear" "'delete " "'delete-min"
                    "'find-min" "COMMON-LISP-USER" "COMMON-LISP symbols"))
      (check (and (search word documentation) word) word))))

(deftest the-set-reader-comes-with-the-library ()
  (check (and (find-package "TREE01-EXT") t) t)
  (let ((set (tree01)))
    (dolist (item '(3 1 2)) (funcall set 'insert item))
    (check (funcall (find-symbol "ITEMS" "TREE01-EXT") set) '(1 2 3))
    (check (funcall (find-symbol "SET-P" "TREE01-EXT") set) t)))

(deftest source-locations-lead-to-the-installed-sources ()
  ;; Both records of each function's source name a file under the installed prefix whose text
  ;; at the recorded position is the function's row.
  (dolist (name +functions+)
    (let ((marker (format nil "/* ~(~A~) */" name)))
      (multiple-value-bind (file position) (ext:compiled-function-file (fdefinition name))
        (check (and (search +installed+ file) (probe-file file) t) t)
        (when (probe-file file)
          (check (text-at file position (length marker)) marker)))
      (let ((location (ext:get-annotation name 'ext:location :all)))
        (check (length location) 1)
        (destructuring-bind (key pathname . position) (first location)
          (check key `(defun ,name))
          (check (namestring pathname)
                 (values (ext:compiled-function-file (fdefinition name))))
          (check (text-at pathname position (length marker)) marker))))))

(run-tests)
